/*
 * Makes synthetic video and audio, encodes them with FFmpeg and returns the result either as a
 * container file or as packets in memory. The open functions turn a ClipSpec into encoder
 * contexts, and runEncoders feeds those with generated frames in time order and passes the packets
 * to a sink. writeClip's sink muxes them, together with optional captions, while encodeH264 and
 * encodeAudio collect copies with microsecond timestamps. Pictures and tone depend only on their
 * arguments, such as size, format and frame index, so tests can make the same input again.
 * Failures come back as null, false or an empty or shorter result; TempDir alone throws.
 */
#include "MediaFixtures.h"

#include "FfmpegUtil.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace testsupport {
namespace {

using CodecContextPtr = ffmpeg::AVCodecContextPtr;
using FramePtr = ffmpeg::AVFramePtr;
using PacketPtr = ffmpeg::AVPacketPtr;
using OutputPtr = ffmpeg::AVFormatOutputPtr;

// The tone's peak of 0.3 lies well above the tenth of full scale at which probeFile calls a sample
// loud, and leaves headroom before clipping.
constexpr double kTonePitchHz = 440.0;
constexpr double kToneLevel = 0.3;

// Writes three planes with halved chroma, so the frame must be YUV 4:2:0 planar with 8-bit
// samples.
void fillPattern(AVFrame* f, int index) {
    // A diagonal gradient that scrolls with index plus a bright square that moves, so that
    // every frame differs and motion estimation has something to find.
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        // Luma runs from 16 to 215: at x 10, y 5 and index 3 it is 16 + 27 = 43. The gradient
        // moves four steps a frame and repeats after 50 frames.
        for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(16 + ((x + y + index * 4) % 200));
    }
    // A sixth of the shorter side, at least 4 pixels: 40 for 320x240. The square's 235 is brighter
    // than the gradient ever gets, so it stands out.
    const int side = std::max(4, std::min(w, h) / 6);
    // The modulus keeps the square inside the width, and max avoids a division by zero when the
    // square is as wide as the picture. At width 320 and side 40, index 41 wraps to 287 % 280 = 7.
    const int sx = (index * 7) % std::max(1, w - side);
    const int sy = (index * 3) % std::max(1, h - side);
    for (int y = sy; y < sy + side && y < h; ++y)
        std::memset(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0] + sx, 235, side);
    // Chroma planes round up for odd sizes: a width of 5 has 3 chroma columns.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < ch; ++y) {
        uint8_t* u = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
        uint8_t* v = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
        for (int x = 0; x < cw; ++x) {
            u[x] = static_cast<uint8_t>(64 + ((x * 2 + index) % 128));
            v[x] = static_cast<uint8_t>(64 + ((y * 2 + index * 3) % 128));
        }
    }
}

FramePtr allocVideoFrame(int width, int height, AVPixelFormat format) {
    FramePtr f(av_frame_alloc());
    if (!f) return nullptr;
    f->width = width;
    f->height = height;
    f->format = format;
    // An alignment of 0 lets FFmpeg choose one, so linesize can exceed the width and rows must be
    // reached through linesize.
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    return f;
}

// Returns null when this FFmpeg has no libx264 or the encoder refuses the settings, which callers
// take as a failure to produce the clip.
CodecContextPtr openH264(const ClipSpec& spec, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return nullptr;
    CodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = spec.width;
    c->height = spec.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which lets runEncoders use the frame index as the pts.
    c->time_base = AVRational{1, spec.fps};
    c->framerate = AVRational{spec.fps, 1};
    c->gop_size = spec.gop;
    c->max_b_frames = spec.bframes ? 2 : 0;
    // The default spends a tenth of a bit per pixel: 320x240 at 25 fps gives 192000 bit/s. The
    // cast widens the product before it can overflow an int.
    c->bit_rate = spec.videoBitRate > 0 ? spec.videoBitRate
                                        : static_cast<int64_t>(spec.width) * spec.height * spec.fps / 10;
    // One thread keeps small clips bit-identical from run to run; large ones would take too long.
    c->thread_count = (spec.width * spec.height > 640 * 480) ? 0 : 1;
    // With this flag the parameter sets go to extradata, where containers such as MP4 expect them;
    // without it they stand in the stream before key frames.
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const char* preset = spec.preset ? spec.preset : (spec.bframes ? "veryfast" : "ultrafast");
    av_opt_set(c->priv_data, "preset", preset, 0);
    // A fixed pattern: b-adapt=0 stops x264 from placing B-frames by content, and b-pyramid=none
    // keeps them from serving as references, so the reordering is predictable.
    if (spec.bframes) av_opt_set(c->priv_data, "x264-params", "b-pyramid=none:bframes=2:b-adapt=0", 0);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

// Encoders are looked up by exact name, so the choice does not depend on which encoder FFmpeg
// lists first for a codec.
const char* encoderNameFor(ClipSpec::Video codec) {
    switch (codec) {
        case ClipSpec::Video::H264: return "libx264";
        case ClipSpec::Video::Hevc: return "libx265";
        case ClipSpec::Video::Vp9: return "libvpx-vp9";
        case ClipSpec::Video::Av1: return "libaom-av1";
        case ClipSpec::Video::Mpeg2: return "mpeg2video";
        case ClipSpec::Video::Mjpeg: return "mjpeg";
        case ClipSpec::Video::Ffv1: return "ffv1";
        case ClipSpec::Video::Raw: return "rawvideo";
    }
    return "";
}

// Encoders other than H.264: fast settings, key frames exactly every spec.gop frames.
CodecContextPtr openOtherVideo(const ClipSpec& spec, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderNameFor(spec.videoCodec));
    if (!codec) return nullptr;
    CodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = spec.width;
    c->height = spec.height;
    // The MJPEG encoder gets full-range 4:2:2. runEncoders reads pix_fmt back from the context and
    // has makeVideoFrame convert the picture to it.
    c->pix_fmt = spec.videoCodec == ClipSpec::Video::Mjpeg ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, spec.fps};
    c->framerate = AVRational{spec.fps, 1};
    c->gop_size = spec.gop;
    // A minimum distance equal to the maximum leaves the encoder no room for early key frames.
    c->keyint_min = spec.gop;
    c->bit_rate = static_cast<int64_t>(spec.width) * spec.height * spec.fps / 10;
    c->thread_count = 1;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    switch (spec.videoCodec) {
        case ClipSpec::Video::Hevc: {
            // x265 gets its GOP through its own parameter string. Equal keyint and min-keyint
            // together with scenecut=0 hold key frames to the fixed distance: a gop of 25 puts
            // them at frames 0, 25 and 50.
            const std::string params = "log-level=error:keyint=" + std::to_string(spec.gop) +
                                       ":min-keyint=" + std::to_string(spec.gop) + ":scenecut=0:bframes=" +
                                       (spec.bframes ? "2:b-pyramid=0:b-adapt=0" : "0");
            av_opt_set(c->priv_data, "preset", "ultrafast", 0);
            av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
            break;
        }
        case ClipSpec::Video::Vp9:
            av_opt_set(c->priv_data, "deadline", "realtime", 0);
            av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
            // No lookahead, so the encoder need not gather later frames before it gives out a
            // packet.
            av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
            break;
        case ClipSpec::Video::Av1:
            av_opt_set(c->priv_data, "usage", "realtime", 0);
            av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
            av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
            break;
        case ClipSpec::Video::Mpeg2:
            c->max_b_frames = spec.bframes ? 2 : 0;
            break;
        default:
            break;
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

CodecContextPtr openVideo(const ClipSpec& spec, bool globalHeader) {
    return spec.videoCodec == ClipSpec::Video::H264 ? openH264(spec, globalHeader) : openOtherVideo(spec, globalHeader);
}

// Opens AAC or, for any other audio choice, A-law. Returns null when the encoder is missing or
// rejects the rate or channel count.
CodecContextPtr openAudio(const ClipSpec& spec, bool globalHeader) {
    const bool aac = spec.audioCodec == ClipSpec::Audio::Aac;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_ALAW);
    if (!codec) return nullptr;
    CodecContextPtr c(avcodec_alloc_context3(codec));
    c->sample_rate = spec.sampleRate;
    av_channel_layout_default(&c->ch_layout, spec.channels);
    // The sample formats these encoders accept: planar float for FFmpeg's AAC, 16-bit integers for
    // A-law. makeAudioFrame is later asked for the same one.
    c->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    // One tick is one sample, so the running sample count serves as the pts.
    c->time_base = AVRational{1, spec.sampleRate};
    // 64 kbit/s per channel, 128 kbit/s for stereo. A-law needs no setting because its rate
    // follows from the sample rate and channels.
    if (aac) c->bit_rate = 64000 * spec.channels;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

int audioFrameSamples(const AVCodecContext* c) {
    return c->frame_size > 0 ? c->frame_size : 160;  // A-law has no frame size: 20 ms at 8 kHz
}

// Sends one frame (or null to drain) and hands every packet that comes out to `sink`.
bool encode(AVCodecContext* c, const AVFrame* frame, const std::function<bool(AVPacket*)>& sink) {
    // A frame may yield no packet or several, so the loop below reads until the encoder has
    // nothing more. After a null frame the context is draining and takes no further frames.
    if (avcodec_send_frame(c, frame) < 0) return false;
    PacketPtr pkt(av_packet_alloc());
    for (;;) {
        const int r = avcodec_receive_packet(c, pkt.get());
        // EAGAIN means the encoder wants more input and EOF that draining is complete; both end
        // the call successfully.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        // The packet is reused, so a sink must copy or take over the data before it returns.
        // av_interleaved_write_frame takes it over and leaves an empty packet, on which the unref
        // does nothing.
        const bool ok = sink(pkt.get());
        av_packet_unref(pkt.get());
        if (!ok) return false;
    }
}

// Runs the video and audio encoders over the clip's length, in presentation order of their
// inputs, handing packets (with their encoder's time base) to the sinks.
bool runEncoders(const ClipSpec& spec, AVCodecContext* video, AVCodecContext* audio,
                 const std::function<bool(AVPacket*, AVCodecContext*)>& sink) {
    // A null encoder gives a length of zero, so its half of the loop never runs; that is how the
    // video-only and audio-only callers work.
    const int videoFrames = video ? static_cast<int>(std::lround(spec.seconds * spec.fps)) : 0;
    const int64_t audioTotal = audio ? static_cast<int64_t>(std::llround(spec.seconds * spec.sampleRate)) : 0;
    const int audioChunk = audio ? audioFrameSamples(audio) : 0;
    int videoIndex = 0;
    int64_t audioDone = 0;
    int audioIndex = 0;
    auto videoSink = [&](AVPacket* p) { return sink(p, video); };
    auto audioSink = [&](AVPacket* p) { return sink(p, audio); };

    while (videoIndex < videoFrames || audioDone < audioTotal) {
        // A finished stream gets a time beyond any clip, so the other one is chosen until it ends
        // as well.
        const double videoTime = videoIndex < videoFrames ? double(videoIndex) / spec.fps : 1e30;
        const double audioTime = audioDone < audioTotal ? double(audioDone) / spec.sampleRate : 1e30;
        // The stream that is behind goes next, video first on a tie. At 25 fps and 48 kHz AAC the
        // inputs are video at 0, audio at 0 and 21.3 ms, video at 40 ms, then audio at 42.7 ms.
        // This keeps packets close in time for the muxer.
        if (videoTime <= audioTime) {
            FramePtr f(makeVideoFrame(spec.width, spec.height, video->pix_fmt, videoIndex));
            if (!f) return false;
            f->pts = videoIndex++;
            if (!encode(video, f.get(), videoSink)) return false;
        } else {
            const int n = static_cast<int>(std::min<int64_t>(audioChunk, audioTotal - audioDone));
            // AAC wants whole frames; the last one is padded with silence by the tone generator.
            const int samples = audio->frame_size > 0 ? audioChunk : n;
            FramePtr f(makeAudioFrame(audio->sample_fmt, spec.sampleRate, spec.channels, samples, audioIndex++));
            if (!f) return false;
            f->pts = audioDone;
            // Advances by what was really sent, so whole AAC frames can pass the total: 48000
            // samples take 47 frames of 1024, which are 48128.
            audioDone += samples;
            if (!encode(audio, f.get(), audioSink)) return false;
        }
    }
    // Encoders hold frames back for reordering or overlap, so without these drains the end of the
    // clip would be lost.
    if (video && !encode(video, nullptr, videoSink)) return false;
    if (audio && !encode(audio, nullptr, audioSink)) return false;
    return true;
}

// Copies the bytes, since the packet is cleared once the sink returns. A missing pts becomes 0 and
// a missing dts takes the pts. In a 1/25 time base, pts 3 becomes 120000.
EncodedPacket toEncoded(const AVPacket* p, AVRational tb) {
    EncodedPacket e;
    e.data.assign(p->data, p->data + p->size);
    const AVRational us{1, 1000000};
    e.pts_us = p->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(p->pts, tb, us);
    e.dts_us = p->dts == AV_NOPTS_VALUE ? e.pts_us : av_rescale_q(p->dts, tb, us);
    e.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    return e;
}

// Picks a payload type by the muxer's name: KLV for MPEG-TS, timed text for the MP4 and MOV
// family, and SubRip for the rest. writeClip derives the stream type from the same choice.
AVCodecID dataCodecFor(const AVOutputFormat* fmt) {
    const std::string name = fmt->name;
    if (name == "mpegts") return AV_CODEC_ID_SMPTE_KLV;
    if (name.find("mp4") != std::string::npos || name.find("mov") != std::string::npos) return AV_CODEC_ID_MOV_TEXT;
    return AV_CODEC_ID_SUBRIP;
}

// Builds one caption in the framing its codec needs; SubRip gets the bare text. For index 7 the
// text is 9 bytes long, so timed text starts with the bytes 0 and 9.
std::vector<uint8_t> dataPayload(AVCodecID id, int index) {
    const std::string text = "caption " + std::to_string(index);
    std::vector<uint8_t> out;
    if (id == AV_CODEC_ID_MOV_TEXT) {  // 16-bit big-endian length, then the text
        out.push_back(static_cast<uint8_t>(text.size() >> 8));
        out.push_back(static_cast<uint8_t>(text.size() & 0xff));
    } else if (id == AV_CODEC_ID_SMPTE_KLV) {  // a 16-byte universal key, BER length, value
        const uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x0b, 0x01, 0x01,
                                 0x0e, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00};
        out.assign(key, key + 16);
        // A single length byte is valid BER only below 128, which these short texts never reach.
        out.push_back(static_cast<uint8_t>(text.size()));
    }
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}  // namespace

// Tells whether FFmpeg was built with the encoder, without opening it; particular settings may
// still be refused.
bool videoEncoderAvailable(ClipSpec::Video codec) {
    return avcodec_find_encoder_by_name(encoderNameFor(codec)) != nullptr;
}

// Names the codec, not the encoder: Hevc is "hevc" here but "libx265" in encoderNameFor.
const char* videoCodecName(ClipSpec::Video codec) {
    switch (codec) {
        case ClipSpec::Video::H264: return "h264";
        case ClipSpec::Video::Hevc: return "hevc";
        case ClipSpec::Video::Vp9: return "vp9";
        case ClipSpec::Video::Av1: return "av1";
        case ClipSpec::Video::Mpeg2: return "mpeg2";
        case ClipSpec::Video::Mjpeg: return "mjpeg";
        case ClipSpec::Video::Ffv1: return "ffv1";
        case ClipSpec::Video::Raw: return "rawvideo";
    }
    return "";
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so it needs a
    // writable, null-terminated copy of the pattern.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/mtfixture-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a temporary directory");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The caller owns the returned frame, or gets null on failure. The picture is drawn in YUV 4:2:0
// and converted when another format is asked for, so the formats show the same content.
AVFrame* makeVideoFrame(int width, int height, AVPixelFormat format, int index) {
    FramePtr yuv = allocVideoFrame(width, height, AV_PIX_FMT_YUV420P);
    if (!yuv) return nullptr;
    fillPattern(yuv.get(), index);
    if (format == AV_PIX_FMT_YUV420P) return yuv.release();

    FramePtr out = allocVideoFrame(width, height, format);
    if (!out) return nullptr;
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, format,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return nullptr;
    sws_scale(sws, yuv->data, yuv->linesize, 0, height, out->data, out->linesize);
    sws_freeContext(sws);
    return out.release();
}

// The caller owns the returned frame; null means that the allocation failed or the sample format
// is not handled below. The same tone goes to each channel.
AVFrame* makeAudioFrame(AVSampleFormat format, int sampleRate, int channels, int samples, int index) {
    FramePtr f(av_frame_alloc());
    if (!f) return nullptr;
    f->format = format;
    f->sample_rate = sampleRate;
    f->nb_samples = samples;
    av_channel_layout_default(&f->ch_layout, channels);
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;

    const bool planar = av_sample_fmt_is_planar(format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    // index counts frames of this same length: index 2 with 1024 samples starts at sample 2048.
    // The sine therefore runs on from frame to frame as long as calls keep one length and sample
    // rate.
    const int64_t first = static_cast<int64_t>(index) * samples;
    for (int s = 0; s < samples; ++s) {
        const double t = double(first + s) / sampleRate;
        const double value = kToneLevel * std::sin(2.0 * M_PI * kTonePitchHz * t);
        for (int c = 0; c < channels; ++c) {
            const int plane = planar ? c : 0;
            // Packed data interleaves the channels: sample 3 of channel 1 in stereo lands in slot
            // 7. In planar data it is slot 3 of plane 1.
            const int slot = planar ? s : s * channels + c;
            // extended_data reaches planes beyond the eight that data can hold, for planar audio
            // with many channels.
            uint8_t* base = f->extended_data[plane];
            switch (packed) {
                // Unsigned 8-bit audio is centred on 128, unlike the signed formats, where silence
                // is 0.
                case AV_SAMPLE_FMT_U8: base[slot] = static_cast<uint8_t>(128 + value * 127); break;
                case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(base)[slot] = static_cast<int16_t>(value * 32767); break;
                case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(base)[slot] = static_cast<int32_t>(value * 2147483647.0); break;
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[slot] = static_cast<float>(value); break;
                case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(base)[slot] = value; break;
                // The factor stays just under the largest 64-bit integer, about 9.22e18, so the
                // conversion from double is in range.
                case AV_SAMPLE_FMT_S64: reinterpret_cast<int64_t*>(base)[slot] = static_cast<int64_t>(value * 9.2e18); break;
                default: return nullptr;
            }
        }
    }
    return f.release();
}

// The container follows from the file name's extension. Streams must all be added before the
// header is written, packets come next and the trailer last. A false return can leave a partial
// file behind; contexts and the output are released by their owners.
bool writeClip(const std::string& path, const ClipSpec& spec) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()) < 0 || !raw) return false;
    OutputPtr out(raw);
    // Read before the encoders open, because the flag decides whether their headers go to
    // extradata, which is copied into the stream parameters.
    const bool globalHeader = (out->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    CodecContextPtr video, audio;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVStream* dataStream = nullptr;
    if (spec.video) {
        video = openVideo(spec, globalHeader);
        if (!video) return false;
        videoStream = avformat_new_stream(out.get(), nullptr);
        if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, video.get()) < 0) return false;
        // This is a request: avformat_write_header may choose another time base, so packets are
        // rescaled later to the one the stream has by then.
        videoStream->time_base = video->time_base;
        videoStream->avg_frame_rate = video->framerate;
    }
    if (spec.audio) {
        audio = openAudio(spec, globalHeader);
        if (!audio) return false;
        audioStream = avformat_new_stream(out.get(), nullptr);
        if (!audioStream || avcodec_parameters_from_context(audioStream->codecpar, audio.get()) < 0) return false;
        audioStream->time_base = audio->time_base;
    }
    AVCodecID dataCodec = AV_CODEC_ID_NONE;
    if (spec.dataStream) {
        dataCodec = dataCodecFor(out->oformat);
        dataStream = avformat_new_stream(out.get(), nullptr);
        if (!dataStream) return false;
        dataStream->codecpar->codec_type =
            dataCodec == AV_CODEC_ID_SMPTE_KLV ? AVMEDIA_TYPE_DATA : AVMEDIA_TYPE_SUBTITLE;
        dataStream->codecpar->codec_id = dataCodec;
        dataStream->time_base = AVRational{1, 1000};
    }

    // Formats marked NOFILE do their own input and output and must not be given an opened file.
    if (!(out->oformat->flags & AVFMT_NOFILE) && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(out.get(), nullptr) < 0) return false;

    // Captions once a second, written before the media of the same time.
    int captionIndex = 0;
    // Writes the captions due up to the given time and remembers in captionIndex how far it got,
    // so repeated calls add none twice. Without a data stream it succeeds at once.
    auto writeCaptionsUntil = [&](double seconds) {
        if (!dataStream) return true;
        // The first limit keeps captions inside the clip: 3 seconds get captions 0, 1 and 2, even
        // when the last call passes 3.
        while (captionIndex < spec.seconds && captionIndex <= seconds) {
            const std::vector<uint8_t> payload = dataPayload(dataCodec, captionIndex);
            PacketPtr p(av_packet_alloc());
            if (av_new_packet(p.get(), static_cast<int>(payload.size())) < 0) return false;
            std::memcpy(p->data, payload.data(), payload.size());
            p->stream_index = dataStream->index;
            // Starts from milliseconds and uses the stream's time base as the header left it:
            // caption 2 becomes 180000 in MPEG-TS's 1/90000. Each caption lasts half a second.
            p->pts = p->dts = av_rescale_q(captionIndex * 1000, AVRational{1, 1000}, dataStream->time_base);
            p->duration = av_rescale_q(500, AVRational{1, 1000}, dataStream->time_base);
            p->flags |= AV_PKT_FLAG_KEY;
            ++captionIndex;
            if (av_interleaved_write_frame(out.get(), p.get()) < 0) return false;
        }
        return true;
    };

    const bool ok = runEncoders(spec, video.get(), audio.get(), [&](AVPacket* p, AVCodecContext* c) {
        // The sink receives packets of both encoders, and the context pointer tells which stream
        // they belong to.
        AVStream* st = c == video.get() ? videoStream : audioStream;
        // Needs the encoder's time base, so the time is taken before the packet is rescaled below.
        const double t = p->pts == AV_NOPTS_VALUE ? 0.0 : p->pts * av_q2d(c->time_base);
        if (!writeCaptionsUntil(t)) return false;
        p->stream_index = st->index;
        av_packet_rescale_ts(p, c->time_base, st->time_base);
        return av_interleaved_write_frame(out.get(), p) >= 0;
    });
    // The last packet may lie before the last caption's time, so the remaining captions are
    // written here, ahead of the trailer.
    if (!ok || !writeCaptionsUntil(spec.seconds)) return false;
    return av_write_trailer(out.get()) >= 0;
}

// Uses libx264 whatever spec.videoCodec says, with the parameter sets inside the stream. Packets
// come in decoding order; the result is empty when the encoder cannot open.
std::vector<EncodedPacket> encodeH264(const ClipSpec& spec) {
    std::vector<EncodedPacket> packets;
    CodecContextPtr video = openH264(spec, false);
    if (!video) return packets;
    ClipSpec videoOnly = spec;
    videoOnly.audio = false;
    runEncoders(videoOnly, video.get(), nullptr, [&](AVPacket* p, AVCodecContext* c) {
        packets.push_back(toEncoded(p, c->time_base));
        return true;
    });
    return packets;
}

// Opening the encoder is enough to fill extradata, so no frame is encoded. The same spec gives
// parameter sets that match encodeH264's stream.
std::vector<uint8_t> h264Extradata(const ClipSpec& spec) {
    CodecContextPtr video = openH264(spec, true);
    if (!video || !video->extradata) return {};
    return std::vector<uint8_t>(video->extradata, video->extradata + video->extradata_size);
}

// AAC packets come out raw, without ADTS headers, so a reader needs the configuration from
// aacExtradata. A-law packets are plain sample bytes.
std::vector<EncodedPacket> encodeAudio(const ClipSpec& spec) {
    std::vector<EncodedPacket> packets;
    CodecContextPtr audio = openAudio(spec, false);
    if (!audio) return packets;
    ClipSpec audioOnly = spec;
    audioOnly.video = false;
    runEncoders(audioOnly, nullptr, audio.get(), [&](AVPacket* p, AVCodecContext* c) {
        packets.push_back(toEncoded(p, c->time_base));
        return true;
    });
    return packets;
}

std::vector<uint8_t> aacExtradata(const ClipSpec& spec) {
    ClipSpec aac = spec;
    // Forced because A-law has no extradata to return; rate and channels still come from spec and
    // shape the result.
    aac.audioCodec = ClipSpec::Audio::Aac;
    CodecContextPtr audio = openAudio(aac, true);
    if (!audio || !audio->extradata) return {};
    return std::vector<uint8_t>(audio->extradata, audio->extradata + audio->extradata_size);
}

}  // namespace testsupport
