/*
 * Encodes pictures to H.264 with a codec context built from the stored format and options.
 * Opening, encoding and probing for parameter sets all go through openContext, which keeps their
 * settings alike. Options and format changes only alter members, so they take effect when a
 * context is next built. Encoding follows the size of the incoming frames, while getFormat reports
 * the size held in the stored format.
 */
#include "H264Encoder.h"

#include <cstdlib>

#include "Log.h"
#include "ResultCodes.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace av {
namespace {

// Timestamps arrive in microseconds; the codec counts in them directly.
constexpr AVRational kMicrosecondTimeBase{1, 1000000};
// Rate control needs a frame rate. Live sources often report none; without one x264 would
// assume a million frames a second and pick the highest level.
constexpr int kNominalFps = 25;
// x264 cannot encode sizes that are not multiples of 4 with every setting the probe may use.
constexpr int kSizeMultiple = 4;

// 1920x1080 passes, since 1080 is 4 * 270; 854x480 does not, since 854 leaves a remainder of 2.
bool suitableSize(int width, int height) {
    return width > 0 && height > 0 && width % kSizeMultiple == 0 && height % kSizeMultiple == 0;
}

}  // namespace

// Numbers between the known profiles fall to the lower name: 88 gives main and 110 gives high. The
// format's default of 0 gives baseline.
const char* H264Encoder::profileName(int profile) {
    if (profile >= 100) return "high";
    if (profile < 77) return "baseline";
    return "main";
}

int H264Encoder::open(const EncoderFormat& format) {
    m_format = format;
    close();
    if (!suitableSize(m_format.width, m_format.height)) return result::kOk;
    m_context = openContext(m_format.width, m_format.height, 0);
    return m_context ? result::kOk : result::kMissing;
}

void H264Encoder::close() { m_context.reset(); }

ffmpeg::AVCodecContextPtr H264Encoder::openContext(int width, int height, int extraFlags) const {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    ffmpeg::AVCodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;

    c->profile = m_format.profile;
    c->pix_fmt = AV_PIX_FMT_YUV420P;  // what the handle's pipeline always hands over
    c->width = width;
    c->height = height;
    c->time_base = kMicrosecondTimeBase;
    c->framerate = AVRational{m_format.fps > 0 ? m_format.fps : kNominalFps, 1};
    c->gop_size = m_format.gop;
    c->thread_count = m_threads;
    // Equal target, minimum and maximum rates ask for a constant bitrate. The buffer holds one
    // second of it and starts three quarters full: 2000000 bit/s gives an initial 1500000.
    if (m_format.bitrate > 0) {
        c->bit_rate = m_format.bitrate;
        c->bit_rate_tolerance = m_format.bitrate;
        c->rc_max_rate = m_format.bitrate;
        c->rc_min_rate = m_format.bitrate;
        c->rc_buffer_size = m_format.bitrate;
        // Multiplied in 64 bits, because three times the bitrate would leave the int range from
        // about 716 million bit/s.
        c->rc_initial_buffer_occupancy = static_cast<int>(int64_t{m_format.bitrate} * 3 / 4);
    }
    c->workaround_bugs = FF_BUG_AUTODETECT;
    c->strict_std_compliance = FF_COMPLIANCE_STRICT;
    c->flags |= extraFlags;

    // The encoder's private options have to be in place before avcodec_open2, which is where the
    // encoder reads them.
    av_opt_set(c->priv_data, "profile", profileName(m_format.profile), 0);
    if (m_intraRefresh > 0) av_opt_set(c->priv_data, "intra-refresh", "1", 0);
    av_opt_set(c->priv_data, "preset", m_preset.c_str(), 0);
    av_opt_set(c->priv_data, "tune", m_tune.c_str(), 0);

    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    CLog::debug("open x264 codec. profile:%d, level:%d, gop:%d, bitrate:%d, intra-refresh:%d, "
                "preset:%s, tune:%s\n",
                c->profile, c->level, c->gop_size, static_cast<int>(c->bit_rate), m_intraRefresh,
                m_preset.c_str(), m_tune.c_str());
    return c;
}

int H264Encoder::encode(AVFrame* frame, const PacketHandler& onPacket) {
    if (!frame) return result::kInvalid;
    // An open context cannot change its picture size, so a frame of another size closes it and the
    // block below opens a new one. The stored format keeps its own width and height.
    if (m_context && (frame->width != m_context->width || frame->height != m_context->height)) {
        close();
    }
    if (!m_context) {
        m_context = openContext(frame->width, frame->height, 0);
        if (!m_context) return result::kMissing;
    }

    // The wrapper adds only the key frame log line. It runs before sendAndDrain returns, so
    // capturing frame and onPacket by reference holds.
    return sendAndDrain(m_context.get(), frame, [&](const AVPacket& packet) {
        if (packet.flags & AV_PKT_FLAG_KEY) {
            CLog::debug("key frame. size:%d. input key_frame:%d\n", packet.size, frame->key_frame);
        }
        onPacket(packet);
    });
}

bool H264Encoder::getFormat(EncodedFormat& out) {
    if (!suitableSize(m_format.width, m_format.height)) return false;
    out.codec = kVideoCodecH264;
    out.width = m_format.width;
    out.height = m_format.height;
    out.fps = m_format.fps;
    out.bitrate = m_format.bitrate;
    out.profile = m_format.profile;
    // Cleared first so that a struct the caller reuses does not keep older parameter sets when the
    // probe fails.
    out.videoProp.clear();
    // A temporary context, separate from the one that encodes. The global header flag makes the
    // encoder put SPS and PPS into extradata at opening, so no frame has to be encoded to get
    // them.
    ffmpeg::AVCodecContextPtr probe =
        openContext(m_format.width, m_format.height, AV_CODEC_FLAG_GLOBAL_HEADER);
    if (probe && probe->extradata && probe->extradata_size > 0) {
        out.videoProp.assign(reinterpret_cast<const char*>(probe->extradata),
                             static_cast<size_t>(probe->extradata_size));
    }
    return true;
}

bool H264Encoder::getPixelFormat(int* out) {
    // The 0 for a closed codec equals AV_PIX_FMT_YUV420P, the format openContext sets, so the
    // answer is the same before and after opening.
    if (out) *out = m_context ? m_context->pix_fmt : 0;
    return true;
}

bool H264Encoder::setOption(const std::string& key, const char* value) {
    const std::string text = value ? value : "";
    if (key == "preset") {
        m_preset = text;
    } else if (key == "tune") {
        m_tune = text;
        // Without zerolatency x264 may hold frames back, and flush drains nothing. A value of
        // "film" is stored as "film+zerolatency".
        if (m_tune.find("zerolatency") == std::string::npos) m_tune += "+zerolatency";
    } else if (key == "intra-refresh") {
        // A null value or text without a leading number reads as 0, which leaves intra refresh
        // unrequested.
        m_intraRefresh = std::atoi(text.c_str());
    } else if (key == "thread") {
        m_threads = std::atoi(text.c_str());
    }
    return true;
}

}  // namespace av
