/*
 * Builds test pictures, turns them into input records, collects the packets the encoder delivers,
 * and splits or decodes those packets so that tests can compare the result with what went in.
 * Pictures are allocated frames whose rows may be padded, so the code steps through them by
 * linesize and touches only the visible width. The decoders return an empty list when they cannot
 * open or when a packet is refused, which a test notices as a wrong count.
 */
#include "EncoderTest.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace encodertest {

// The user pointer must be the PacketLog given at installation, and that log must outlive the
// callback's use. No lock is taken, so read the log only when no input call is running.
void PacketLog::onPacket(int handle, const MPacket* packet, void* user) {
    auto* log = static_cast<PacketLog*>(user);
    CapturedPacket p;
    p.handle = handle;
    p.mediaIndex = packet->mediaIndex;
    // The payload is copied, so the log does not depend on how long the packet's own buffer lasts.
    p.data.assign(packet->data, packet->data + packet->size);
    p.pts = packet->pts;
    p.duration = packet->duration;
    p.flags = packet->flags;
    log->packets.push_back(std::move(p));
}

size_t PacketLog::totalBytes() const {
    size_t n = 0;
    for (const auto& p : packets) n += p.data.size();
    return n;
}

ffmpeg::AVFramePtr smoothPicture(int width, int height, int index) {
    // A textured scene that pans one pixel a frame, as a slowly moving camera would.
    ffmpeg::AVFramePtr f = ffmpeg::Util::newFrame();
    // Size and format have to be set before av_frame_get_buffer, which works out the planes from
    // them. Alignment 0 lets FFmpeg choose, so linesize may be larger than the width.
    f->width = width;
    f->height = height;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f.get(), 0);
    auto texture = [](int x, int y) {
        // Unsigned multiplication wraps round by definition, and the top four bits of the hash
        // give a grain of 0 to 15. With the waves adding at most 50 either way, luma stays between
        // 78 and 193 and fits a byte without clamping.
        const unsigned h = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u);
        return 128.0 + 50.0 * std::sin(x * 0.11) * std::cos(y * 0.07) + double(h >> 28);
    };
    for (int y = 0; y < height; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(texture(x + index, y));
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            // The chroma planes have half the rows and columns. For 320x240, U rises from 100 to
            // 119 down the picture, and V falls from 140 to 121 across it at index 0. V moves by
            // index / 2 because one chroma column covers two luma columns.
            f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(100 + y * 40 / height);
            f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(140 - (x + index / 2) * 40 / width);
        }
    }
    return f;
}

// Paints the colour as planar 4:2:0 first and converts only when another format is asked for, so
// y, u and v mean the same for each format.
ffmpeg::AVFramePtr solidPicture(int width, int height, AVPixelFormat format, uint8_t y, uint8_t u,
                                uint8_t v) {
    ffmpeg::AVFramePtr yuv = ffmpeg::Util::newFrame();
    yuv->width = width;
    yuv->height = height;
    yuv->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(yuv.get(), 0);
    for (int r = 0; r < height; ++r) std::memset(yuv->data[0] + r * yuv->linesize[0], y, width);
    for (int r = 0; r < height / 2; ++r) {
        std::memset(yuv->data[1] + r * yuv->linesize[1], u, width / 2);
        std::memset(yuv->data[2] + r * yuv->linesize[2], v, width / 2);
    }
    if (format == AV_PIX_FMT_YUV420P) return yuv;
    ffmpeg::AVFramePtr out = ffmpeg::Util::newFrame();
    out->width = width;
    out->height = height;
    out->format = format;
    av_frame_get_buffer(out.get(), 0);
    // Source and target have the same size, so only the pixel format changes.
    ffmpeg::SwsContextPtr sws(sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                             format, SWS_POINT, nullptr, nullptr, nullptr));
    sws_scale(sws.get(), yuv->data, yuv->linesize, 0, height, out->data, out->linesize);
    return out;
}

// The record borrows the frame's planes without copying. The frame must outlive the record, and
// anything drawn through the record appears in the frame, which the overlay test depends on.
MFrame recordOf(const AVFrame& frame, int64_t pts) {
    MFrame r;
    std::memset(&r, 0, sizeof r);
    r.type = ME_FRAME_VIDEO;
    r.format = frame.format;
    for (int i = 0; i < 8; ++i) {
        r.data[i] = frame.data[i];
        r.linesize[i] = frame.linesize[i];
    }
    r.pts = pts;
    r.width = frame.width;
    r.height = frame.height;
    return r;
}

// Looks for the three-byte code 00 00 01, which is also the tail of the four-byte form. Bytes
// before the first code are ignored, and input without a code gives no units.
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& b) {
    std::vector<size_t> starts;  // first byte after each start code
    // Written as i + 2 < size because size - 2 would wrap round for a buffer shorter than two
    // bytes.
    for (size_t i = 0; i + 2 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends three bytes before the next payload, or at the end of the buffer. For 00 00
        // 00 01 67 00 00 00 01 68 the payloads start at 4 and 9, so the first end is 6; trimming
        // the zero at 5 leaves just 67. Trimming loses no data, as a NAL unit never ends in a zero
        // byte.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        while (end > starts[k] && b[end - 1] == 0) --end;  // zero byte of a 4-byte start code
        units.emplace_back(b.begin() + starts[k], b.begin() + end);
    }
    return units;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<ffmpeg::AVFramePtr> decodeH264(const std::vector<CapturedPacket>& packets) {
    std::vector<ffmpeg::AVFramePtr> frames;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ffmpeg::AVCodecContextPtr c(avcodec_alloc_context3(codec));
    // One thread avoids the extra delay of frame threading.
    c->thread_count = 1;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return frames;
    ffmpeg::AVPacketPtr pkt = ffmpeg::Util::newPacket();
    // Takes frames until the decoder reports an error code, which covers both "needs more input"
    // and "end of stream".
    auto drain = [&] {
        for (;;) {
            ffmpeg::AVFramePtr f = ffmpeg::Util::newFrame();
            if (avcodec_receive_frame(c.get(), f.get()) < 0) return;
            frames.push_back(std::move(f));
        }
    };
    for (const auto& p : packets) {
        if (p.mediaIndex != 0) continue;
        // av_new_packet also allocates the zeroed padding that FFmpeg decoders may read past the
        // payload, which the vector does not have.
        av_new_packet(pkt.get(), static_cast<int>(p.data.size()));
        std::memcpy(pkt->data, p.data.data(), p.data.size());
        pkt->pts = p.pts;
        if (avcodec_send_packet(c.get(), pkt.get()) < 0) return {};
        av_packet_unref(pkt.get());
        drain();
    }
    // A null packet switches the decoder to flushing, so that the second drain gets the frames it
    // still holds.
    avcodec_send_packet(c.get(), nullptr);
    drain();
    return frames;
}

std::vector<int16_t> decodeAlaw(const std::vector<uint8_t>& bytes, int sampleRate, int channels) {
    std::vector<int16_t> samples;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    ffmpeg::AVCodecContextPtr c(avcodec_alloc_context3(codec));
    // Raw A-law has no header, so the decoder must be told rate and channels before it is opened.
    c->sample_rate = sampleRate;
    av_channel_layout_default(&c->ch_layout, channels);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return samples;
    ffmpeg::AVPacketPtr pkt = ffmpeg::Util::newPacket();
    av_new_packet(pkt.get(), static_cast<int>(bytes.size()));
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(c.get(), pkt.get()) < 0) return samples;
    ffmpeg::AVFramePtr f = ffmpeg::Util::newFrame();
    while (avcodec_receive_frame(c.get(), f.get()) == 0) {
        const auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
        // nb_samples counts samples per channel, so the interleaved total is that number times the
        // channels.
        samples.insert(samples.end(), s, s + f->nb_samples * channels);
        av_frame_unref(f.get());
    }
    return samples;
}

double planeMean(const AVFrame& frame, int plane) {
    // Chroma sizes round up, as FFmpeg does for odd sizes; a width of 642 gives 321 columns.
    const int w = plane == 0 ? frame.width : (frame.width + 1) / 2;
    const int h = plane == 0 ? frame.height : (frame.height + 1) / 2;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) sum += frame.data[plane][y * frame.linesize[plane] + x];
    }
    return sum / (double(w) * h);
}

ME_H264Params engineParams() {
    ME_H264Params p;
    // Clears the fields not set below, so that each call gives the same settings. The strings are
    // literals and stay valid for copies of the struct.
    std::memset(&p, 0, sizeof p);
    p.preset = "veryfast";
    p.tune = "film,zerolatency";
    p.threads = 0;
    p.intraRefresh = 0;
    p.profile = 77;
    return p;
}

}  // namespace encodertest
