/*
 * Opens a file or URL with FFmpeg, picks one video and one audio stream, and hands out their
 * packets as streams 0 and 1 with times in microseconds. openInput calls readFormat and then
 * setUpAnnexB, in that order, because the second may replace the video property stored by the
 * first. readPacket applies the filter or parameter sets prepared there and, for a file without
 * decoding times, asks guessVideoDts. That guess builds on m_lastVideoDts_us, so seek and
 * closeReader clear it. A blocked open or read is ended by interrupt, through a flag that FFmpeg's
 * callback polls.
 */
#include "CMediaReader.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/mathematics.h>
}

#include "FileUtil.h"
#include "Log.h"
#include "SaturatingMath.h"
#include "NalUnits.h"
#include "ResultCodes.h"

namespace av {

namespace {

// A read that blocks longer than this is worth a line in the log.
constexpr int kSlowReadMs = 200;
// Nothing in the system reads it; the merger paces by timestamps alone.
constexpr int kFrameIntervalMs = 40;
// The "other stream" answer of readPacket; equal to AVERROR(EAGAIN) on Linux.
constexpr int kOtherStream = -11;

// The same unit as FFmpeg's own AV_TIME_BASE, so the input's start_time can be subtracted from a
// rescaled packet time without another conversion.
const AVRational kMicroseconds{1, 1000000};

// avcC and hvcC records begin with configuration version 1; Annex B begins with a zero byte.
bool isLengthPrefixed(const AVCodecParameters* par)
{
    return par->extradata && par->extradata_size > 0 && par->extradata[0] == 1;
}

// Type 5 is an H.264 IDR slice. A key packet whose parsed unit has another type, such as 7 for a
// sequence parameter set, gives false, so readPacket does not put the sets in front of it.
bool isKeyIdr(const AVPacket* packet)
{
    NaluRecord nal;
    if (!(packet->flags & AV_PKT_FLAG_KEY) || !parseNaluHeader(packet->data, packet->size, nal)) {
        return false;
    }
    return nal.startCodeLength > 0 && nal.type == 5;
}

}  // namespace

void CMediaReader::BsfDeleter::operator()(AVBSFContext* bsf) const
{
    // av_bsf_free takes the address of the pointer and nulls it; here that is only the local copy.
    av_bsf_free(&bsf);
}

CMediaReader::CMediaReader() = default;

CMediaReader::~CMediaReader()
{
    closeReader();
}

int CMediaReader::openReader(const std::string& url, const std::string& params)
{
    CLog::info("CMediaReader(%p) open begin. %s\n", static_cast<void*>(this), url.c_str());
    // Frees what an earlier open left, so one reader can be opened repeatedly. A failed open below
    // is undone the same way, whichever step of openInput it reached.
    closeReader();
    // A stale interrupt from an earlier open must not spoil this one.
    m_interruptRequested = false;
    m_url = url;
    m_params = params;
    // Looked up once per open: readPacket invents missing decoding times only for files, and
    // leaves them unset for other inputs.
    m_isFile = comn::fileExists(url);

    int rc = openInput();
    if (rc != result::kOk) {
        CLog::warning("failed to open url. rc:%d\n", rc);
        closeReader();
        return rc;
    }
    CLog::info("CMediaReader(%p) open end. audio codec:%d, channels:%d, rate:%d\n",
               static_cast<void*>(this), m_format.audioCodec, m_format.channels, m_format.sampleRate);
    return result::kOk;
}

int CMediaReader::openInput()
{
    AVDictionary* options = nullptr;
    if (!m_params.empty()) {
        // Parameters have the form "key=value;key=value". The "connect" entry is set afterwards
        // and so replaces one given by the caller.
        av_dict_parse_string(&options, m_params.c_str(), "=", ";", 0);
    }
    av_dict_set(&options, "connect", "1", 0);
    m_options.reset(options);

    // Allocated first so that the interrupt callback already guards the open.
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return result::kCannotOpen;
    context->interrupt_callback.callback = &CMediaReader::interruptCallback;
    context->interrupt_callback.opaque = this;
    int maxDelay = 0;
    if (ffmpeg::Util::getDictValue(m_options.get(), "max_delay", maxDelay)) {
        context->max_delay = maxDelay;
    }

    // avformat_open_input frees the dictionary it is given and puts one with the unused entries in
    // its place. m_options must let go of the old one first, or it would be freed twice; the
    // lookups after the open see only what was left over.
    options = m_options.release();
    int rc = avformat_open_input(&context, m_url.c_str(), nullptr, &options);
    m_options.reset(options);
    if (rc < 0) {
        return result::kCannotOpen;  // avformat_open_input freed the context
    }
    m_input.reset(context);

    int64_t value = 0;
    if (ffmpeg::Util::getDictValue(m_options.get(), "max_analyze_duration", value)) {
        m_input->max_analyze_duration = value;
    }
    if (ffmpeg::Util::getDictValue(m_options.get(), "probesize", value)) {
        m_input->probesize = value;
    }
    if (avformat_find_stream_info(m_input.get(), nullptr) < 0) {
        m_input.reset();
        return result::kNoStreamInfo;
    }

    m_videoIndex = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Passing the video's index makes FFmpeg prefer audio from the same program as that video. A
    // missing stream comes back as a negative error code, turned into -1 below, which no packet's
    // stream index equals.
    m_audioIndex = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_AUDIO, -1,
                                       m_videoIndex >= 0 ? m_videoIndex : -1, nullptr, 0);
    if (m_videoIndex < 0) m_videoIndex = -1;
    if (m_audioIndex < 0) m_audioIndex = -1;
    readFormat();
    setUpAnnexB();
    return result::kOk;
}

void CMediaReader::readFormat()
{
    m_format.reset();
    if (m_videoIndex >= 0) {
        const AVStream* stream = m_input->streams[m_videoIndex];
        const AVCodecParameters* par = stream->codecpar;
        m_format.codec = par->codec_id;
        m_format.profile = par->profile;
        m_format.width = par->width;
        m_format.height = par->height;
        m_format.bitrate = static_cast<int32_t>(std::min<int64_t>(par->bit_rate, INT32_MAX));
        AVRational rate = stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        // Integer division drops the fraction: 30000/1001 gives 29, and 25/1 gives 25.
        if (rate.den > 0) m_format.framerate = rate.num / rate.den;
        if (par->extradata && par->extradata_size > 0) {
            m_format.videoProp.assign(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
        }
    }
    if (m_audioIndex >= 0) {
        const AVCodecParameters* par = m_input->streams[m_audioIndex]->codecpar;
        m_format.audioCodec = par->codec_id;
        m_format.audioProfile = par->profile;
        m_format.channels = par->ch_layout.nb_channels;
        m_format.sampleRate = par->sample_rate;
        m_format.sampleBits = par->bits_per_coded_sample;
        m_format.frameSize = par->frame_size;
        if (par->extradata && par->extradata_size > 0) {
            m_format.audioConfig.assign(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
        }
    }
    if (m_input->duration != AV_NOPTS_VALUE && m_input->duration > 0) {
        // FFmpeg's duration is in microseconds and the format's in milliseconds: 90500000 becomes
        // 90500. The cap keeps a huge value from wrapping negative, which isSeekable would take
        // for an input that cannot seek.
        m_format.duration = static_cast<int32_t>(std::min<int64_t>(m_input->duration / 1000, INT32_MAX));
    }
}

void CMediaReader::setUpAnnexB()
{
    m_annexBProps.clear();
    if (m_videoIndex < 0) return;
    const AVCodecParameters* par = m_input->streams[m_videoIndex]->codecpar;
    const bool h264 = par->codec_id == AV_CODEC_ID_H264;
    if (!h264 && par->codec_id != AV_CODEC_ID_HEVC) return;

    // Length-prefixed streams need every packet rewritten, so they get a filter and m_annexBProps
    // stays empty. Streams already in Annex B get no filter; for H.264 their parameter sets are
    // kept, to be put before IDR pictures.
    if (isLengthPrefixed(par)) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name(h264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
        AVBSFContext* bsf = nullptr;
        if (!filter || av_bsf_alloc(filter, &bsf) < 0) {
            CLog::warning("CMediaReader(%p) no Annex B filter for codec %d\n", static_cast<void*>(this), par->codec_id);
            return;
        }
        m_annexBFilter.reset(bsf);
        if (avcodec_parameters_copy(bsf->par_in, par) < 0) {
            m_annexBFilter.reset();
            return;
        }
        // The filter gets the stream's own time base because readPacket runs it before converting
        // times to microseconds.
        bsf->time_base_in = m_input->streams[m_videoIndex]->time_base;
        if (av_bsf_init(bsf) < 0) {
            CLog::warning("CMediaReader(%p) Annex B filter refused the stream\n", static_cast<void*>(this));
            m_annexBFilter.reset();
            return;
        }
        // The filter's output parameters hold the parameter sets with start codes.
        const AVCodecParameters* out = bsf->par_out;
        if (out->extradata && out->extradata_size > 0) {
            m_format.videoProp.assign(reinterpret_cast<const char*>(out->extradata), out->extradata_size);
        } else {
            // Without this the format would still hold the avcC or hvcC record from readFormat,
            // while the packets leave in Annex B form.
            m_format.videoProp.clear();
        }
        return;
    }

    std::string sps, pps;
    if (h264 && par->extradata && splitParameterSets(par->extradata, par->extradata_size, sps, pps)) {
        const std::string startCode(reinterpret_cast<const char*>(START_CODE), sizeof(START_CODE));
        m_annexBProps = startCode + sps + startCode + pps;
    }
}

void CMediaReader::closeReader()
{
    // m_format and m_lastTime_us are not reset here, so the getters go on returning the last
    // input's values after a close.
    m_annexBFilter.reset();
    m_input.reset();
    m_videoIndex = -1;
    m_audioIndex = -1;
    m_options.reset();
    m_annexBProps.clear();
    m_interruptRequested = false;
    m_lastVideoDts_us = AV_NOPTS_VALUE;
}

bool CMediaReader::isReaderOpen()
{
    return m_input != nullptr;
}

bool CMediaReader::getReaderFormat(StoreMediaFormat& out)
{
    out = m_format;
    return true;
}

int CMediaReader::getReaderDuration()
{
    return m_format.duration;
}

int CMediaReader::play()
{
    if (!m_input) return result::kNotFound;
    if (!m_paused) return result::kOk;
    return av_read_play(m_input.get());
}

int CMediaReader::pause()
{
    if (!m_input) return result::kNotFound;
    m_paused = true;
    return av_read_pause(m_input.get());
}

void CMediaReader::stopReader()
{
    // Sets only the flag that play tests; a read already blocking goes on until interrupt ends it.
    m_paused = true;
}

int CMediaReader::getReaderState()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_state;
}

bool CMediaReader::isSeekable()
{
    return m_format.duration > 0;
}

int CMediaReader::seek(int64_t ms)
{
    if (!m_input) return result::kNotFound;
    // Clamps before multiplying, as signed overflow is undefined: 1500 ms becomes 1500000, and
    // anything beyond INT64_MAX / 1000 becomes INT64_MAX. Stream index -1 in the call below makes
    // FFmpeg take the target in microseconds.
    const int64_t target_us = ms > INT64_MAX / 1000 ? INT64_MAX : (ms < INT64_MIN / 1000 ? INT64_MIN : ms * 1000);
    int rc = av_seek_frame(m_input.get(), -1, target_us, 0);
    // Drops what the filter holds from before the jump. After a failed seek both the filter and
    // the last decoding time stay as they were, since reading goes on from the old place.
    if (rc >= 0 && m_annexBFilter) av_bsf_flush(m_annexBFilter.get());
    if (rc >= 0) m_lastVideoDts_us = AV_NOPTS_VALUE;  // guesses start again from the new place
    return rc;
}

int64_t CMediaReader::getReaderTime()
{
    // In microseconds, unlike getReaderDuration, which is in milliseconds. It is the last known
    // decoding time handed out, of whichever stream came last.
    return m_lastTime_us;
}

int CMediaReader::getFrameInterval()
{
    return kFrameIntervalMs;
}

float CMediaReader::getSpeed()
{
    return 1.0f;
}

int CMediaReader::readPacket(AVPacket* packet)
{
    if (!m_input) return result::kNotFound;
    if (!packet) return -result::kInvalid;

    const auto begin = std::chrono::steady_clock::now();
    int rc = av_read_frame(m_input.get(), packet);
    // End of input and read errors both come back as FFmpeg's negative code; the packet is then
    // blank and needs no unref.
    if (rc != 0) return rc;
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    if (elapsed_ms > kSlowReadMs) {
        CLog::info("-- elapse of doRead. %d\n", static_cast<int>(elapsed_ms));
    }

    const int index = packet->stream_index;
    if (index != m_videoIndex && index != m_audioIndex) {
        av_packet_unref(packet);
        return kOtherStream;
    }

    const AVStream* stream = m_input->streams[index];
    if (index == m_videoIndex && m_annexBFilter && !toAnnexB(packet)) {
        return kOtherStream;  // held back by the filter: nothing to hand out for now
    }

    // One start for both streams, the input's (its earliest stream's): each keeps its offset
    // from the other. "No value" is tested before the start is taken off; an unknown start
    // counts as 0.
    const int64_t start_us = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
    const auto toMicroseconds = [&](int64_t ts) {
        return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                    : util::saturatingSub(av_rescale_q(ts, stream->time_base, kMicroseconds), start_us);
    };
    // For a 1/90000 time base and a start of 500000, a pts of 180000 becomes 2000000 and then
    // 1500000. The duration is a length, so it is rescaled without taking the start off.
    packet->pts = toMicroseconds(packet->pts);
    packet->dts = toMicroseconds(packet->dts);
    packet->duration = av_rescale_q(packet->duration, stream->time_base, kMicroseconds);
    packet->time_base = kMicroseconds;

    if (index == m_videoIndex) {
        packet->stream_index = 0;
        if (packet->dts == AV_NOPTS_VALUE && m_isFile) packet->dts = guessVideoDts(*packet, *stream);
        if (packet->dts != AV_NOPTS_VALUE) {
            m_lastTime_us = packet->dts;
            m_lastVideoDts_us = packet->dts;
        }
        if (!m_annexBProps.empty() && isKeyIdr(packet)) {
            // The old size is kept because av_grow_packet raises packet->size, adding the room at
            // the end. With 40 bytes of sets and a 1000-byte picture, the picture moves to offset
            // 40 and the packet ends at 1040; the ranges overlap, hence memmove. If growing fails,
            // the packet goes out without the sets.
            const int size = packet->size;
            if (av_grow_packet(packet, static_cast<int>(m_annexBProps.size())) == 0) {
                std::memmove(packet->data + m_annexBProps.size(), packet->data, size);
                std::memcpy(packet->data, m_annexBProps.data(), m_annexBProps.size());
            }
        }
    } else {
        packet->stream_index = 1;
        if (packet->dts != AV_NOPTS_VALUE) m_lastTime_us = packet->dts;
    }
    return result::kOk;
}

int64_t CMediaReader::guessVideoDts(const AVPacket& packet, const AVStream& stream) const
{
    // The frame length comes from the packet, else from the average rate (25/1 gives 40000), else
    // is 1 so that the guess still moves forward. With 40000 and a video_delay of 2, a first pts
    // of 80000 gives dts 0, and the next packet gets 40000.
    int64_t frame_us = packet.duration;
    if (frame_us <= 0 && stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
        frame_us = av_rescale_q(1, av_inv_q(stream.avg_frame_rate), kMicroseconds);
    }
    if (frame_us <= 0) frame_us = 1;
    int64_t dts = 0;
    if (m_lastVideoDts_us != AV_NOPTS_VALUE) {
        dts = m_lastVideoDts_us + frame_us;
    } else if (packet.pts != AV_NOPTS_VALUE) {
        // Containers without decoding times (Matroska) leave them out for the first frames
        // of a stream with B-frames: decoding runs ahead of presentation by the reorder delay.
        dts = packet.pts - int64_t(stream.codecpar->video_delay) * frame_us;
    }
    // Never after the presentation time: a muxer refuses such a packet.
    if (packet.pts != AV_NOPTS_VALUE && dts > packet.pts) dts = packet.pts;
    return dts;
}

bool CMediaReader::toAnnexB(AVPacket* packet)
{
    // On success the filter takes over the packet's data and leaves it blank for the receive call
    // to fill. On failure the data still belongs to the caller, so it is released here.
    if (av_bsf_send_packet(m_annexBFilter.get(), packet) < 0) {
        av_packet_unref(packet);
        return false;
    }
    // The mp4toannexb filters give one packet for each one sent.
    return av_bsf_receive_packet(m_annexBFilter.get(), packet) == 0;
}

void CMediaReader::interrupt()
{
    // The flag stays set until the next closeReader or openReader, so later blocking calls are
    // aborted too, not just the current one.
    m_interruptRequested = true;
}

bool CMediaReader::isLive()
{
    return !comn::fileExists(m_url);
}

int CMediaReader::interruptCallback(void* reader)
{
    // FFmpeg calls this through a plain C pointer while it blocks, with the reader as the opaque
    // argument; a nonzero answer aborts the operation.
    return static_cast<CMediaReader*>(reader)->m_interruptRequested.load() ? 1 : 0;
}

}  // namespace av
