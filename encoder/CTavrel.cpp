/*
 * Encodes raw pictures to H.264 and raw sound to G.711, passing each packet to a callback. input
 * copies the callback and overlay flag under the lock, then takes one of two paths. Pictures are
 * checked, wrapped, scaled when they differ from the handle's format, overlaid and encoded; sound
 * blocks are checked, wrapped and encoded. Both paths end in deliver, which reuses one output
 * buffer, so packet data lasts only until the next packet. A successful open must come before
 * input, as it sets the picture size and sound shape.
 */
#include "CTavrel.h"

#include <cstring>

#include "ResultCodes.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace av {
namespace {

constexpr int kPlanes = 8;  // plane pointers in an MFrame

// True when the record holds planes planes, each with its pointer set.
bool planesSet(const MFrame& f, int planes) {
    // The bound comes before the loop because planar sound can ask for more planes than the record
    // has pointers, such as 9 for 9 channels.
    if (planes < 1 || planes > kPlanes) return false;
    for (int i = 0; i < planes; ++i) {
        if (!f.data[i]) return false;
    }
    return true;
}

bool validPicture(const MFrame& f) {
    if (f.width < 1 || f.height < 1) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
    // Hardware formats carry surface references instead of pixel planes, so the scaler and encoder
    // could not read them as memory.
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
    int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(f.format));
    if (desc->flags & AV_PIX_FMT_FLAG_PAL) planes = 2;  // the palette travels as the second plane
    return planesSet(f, planes);
}

// Only called for blocks with at least one channel.
bool validAudioBlock(const MFrame& f) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(f.format);
    if (f.sampleRate < 1 || f.nbSamples < 1 || av_get_bytes_per_sample(format) <= 0) return false;
    // Interleaved sound sits in one plane whatever its channel count, while planar sound has one
    // per channel: stereo needs 1 pointer or 2.
    return planesSet(f, av_sample_fmt_is_planar(format) ? f.channels : 1);
}

// A frame over the record's planes; nothing is copied.
ffmpeg::AVFramePtr wrap(const MFrame& f) {
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    if (!frame) return nullptr;
    frame->format = f.format;
    frame->width = f.width;
    frame->height = f.height;
    frame->pts = f.pts;
    frame->sample_rate = f.sampleRate;
    frame->nb_samples = f.nbSamples;
    if (f.channels > 0) av_channel_layout_default(&frame->ch_layout, f.channels);
    // The frame gets bare pointers without buffer references, so freeing it leaves the caller's
    // memory alone. That memory must stay valid while the frame is in use.
    for (int i = 0; i < kPlanes; ++i) {
        frame->data[i] = f.data[i];
        frame->linesize[i] = f.linesize[i];
    }
    return frame;
}

}  // namespace

CTavrel::CTavrel() : m_renderer(osd_Create(kOsdItems)) { m_output.ensure(kOutputReserve); }

CTavrel::~CTavrel() { close(); }

int CTavrel::open(int width, int height, int /*pixelFormat*/, int fps, int channels,
                  int sampleRate, int sampleBits) {
    // Planar 4:2:0 halves the chroma size both ways, so 1280x720 has 640x360 chroma and an odd
    // side is refused. The check precedes every assignment, so a refused call leaves the earlier
    // format intact.
    if (width < 1 || height < 1 || width % 2 != 0 || height % 2 != 0 || fps < 0) {
        return result::kInvalid;
    }
    m_format.videoCodec = kVideoCodecH264;
    m_format.width = width;
    m_format.height = height;
    m_format.fps = fps;
    m_format.audioCodec = kAudioCodecAlaw;
    m_format.channels = channels;
    m_format.sampleRate = sampleRate;
    m_format.sampleBits = sampleBits;
    m_scaler.init(AV_PIX_FMT_YUV420P, width, height);
    syncH264Format();
    return result::kOk;
}

int CTavrel::close() {
    m_h264.close();
    m_g711.close();
    // The -1 marks the renderer as gone, so the destructor's close after an explicit one does not
    // destroy it twice.
    if (m_renderer >= 0) {
        osd_Destroy(m_renderer);
        m_renderer = -1;
    }
    return result::kOk;
}

int CTavrel::setVideoBitrate(int bitrate) {
    m_format.bitrate = bitrate;
    syncH264Format();
    return result::kOk;
}

int CTavrel::setGop(int gop) {
    m_format.gop = gop;
    syncH264Format();
    return result::kOk;
}

int CTavrel::setH264Params(const ME_H264Params* params) {
    // Null keeps the present settings and counts as success.
    if (!params) return result::kOk;
    m_format.profile = params->profile;
    syncH264Format();
    m_h264.setThreads(params->threads);
    // A null or empty preset or tune is skipped, while intra-refresh below is passed on each time,
    // even when it is 0.
    if (params->preset && params->preset[0]) m_h264.setOption("preset", params->preset);
    if (params->tune && params->tune[0]) m_h264.setOption("tune", params->tune);
    m_h264.setOption("intra-refresh", std::to_string(params->intraRefresh).c_str());
    return result::kOk;
}

void CTavrel::setPacketCallback(ME_PacketCallback callback, void* user) {
    // One lock covers both fields, so input never pairs a new callback with the old user pointer.
    // An input already running keeps its copy and may still call the previous callback after this
    // returns.
    comn::AutoLock lock(m_lock);
    m_callback = callback;
    m_user = user;
}

int CTavrel::setOsd(int index, const OsdParam* param) {
    if (index < 0) return result::kInvalid;
    return osd_SetOverlay(m_renderer, index, param);
}

int CTavrel::clearOsd() {
    osd_Reset(m_renderer);
    return result::kOk;
}

int CTavrel::enableOsd(int enable) {
    comn::AutoLock lock(m_lock);
    // Zero and negative values both switch the overlay off.
    m_osdEnabled = enable > 0;
    return result::kOk;
}

int CTavrel::start() {
    // With the H.264 codec already open, neither codec is opened again, so a repeated start does
    // not restart the stream.
    if (!m_h264.isOpen()) {
        // Failures show at the next input, which tries again.
        m_h264.open(m_format);
        m_g711.open(m_format);
    }
    comn::AutoLock lock(m_lock);
    m_state = kStarted;
    return result::kOk;
}

int CTavrel::stop() {
    comn::AutoLock lock(m_lock);
    // Only the state is recorded: the codecs stay open, and input does not consult it.
    m_state = kStopped;
    return result::kOk;
}

int CTavrel::getState() {
    comn::AutoLock lock(m_lock);
    return m_state;
}

void CTavrel::getH264Prop(std::string& out) {
    syncH264Format();
    EncodedFormat format;
    if (m_h264.getFormat(format)) {
        out = format.videoProp;
    } else {
        out.clear();
    }
}

int CTavrel::input(const MFrame& frame) {
    Delivery delivery;
    bool drawOsd = false;
    {
        comn::AutoLock lock(m_lock);
        delivery.callback = m_callback;
        delivery.user = m_user;
        drawOsd = m_osdEnabled;
    }
    delivery.handle = m_handle;
    delivery.pts = frame.pts;
    // The channel count decides the path, not the record's type, so a picture must arrive with 0
    // channels.
    if (frame.channels > 0) return inputAudio(frame, delivery);
    return inputVideo(frame, drawOsd, delivery);
}

int CTavrel::inputVideo(const MFrame& record, bool drawOsd, const Delivery& delivery) {
    if (!validPicture(record)) return result::kInvalid;
    ffmpeg::AVFramePtr frame = wrap(record);
    if (!frame) return AVERROR(ENOMEM);

    AVFrame* picture = frame.get();
    ffmpeg::AVFramePtr scaled;
    // On a 640x480 handle, a 640x480 planar 4:2:0 record goes straight on. A 1280x720 record, or
    // another pixel format, is scaled into a separate frame that lives until this call returns.
    if (record.format != AV_PIX_FMT_YUV420P || record.width != m_format.width ||
        record.height != m_format.height) {
        scaled = ffmpeg::Util::newFrame();
        if (!scaled) return AVERROR(ENOMEM);
        const int rc = m_scaler.filter(frame.get(), scaled.get());
        if (rc != result::kOk) return rc;
        picture = scaled.get();
    }

    // Drawing follows scaling so that overlay items are not stretched with the source, and the
    // three planes are planar 4:2:0 on either route.
    if (drawOsd) {
        osd_RenderYUV(m_renderer, picture->width, picture->height, picture->data[0],
                      picture->linesize[0], picture->data[1], picture->linesize[1],
                      picture->data[2], picture->linesize[2]);
    }

    Delivery video = delivery;
    video.mediaIndex = 0;
    return m_h264.encode(picture, [&](const AVPacket& packet) { deliver(packet, video); });
}

int CTavrel::inputAudio(const MFrame& record, const Delivery& delivery) {
    // open stores the sound shape unchecked, so a handle opened with 0 channels refuses sound
    // here.
    if (m_format.channels < 1 || m_format.sampleRate < 1) return result::kInvalid;
    if (!validAudioBlock(record)) return result::kInvalid;
    ffmpeg::AVFramePtr frame = wrap(record);
    if (!frame) return AVERROR(ENOMEM);

    // The codec follows the handle's audio shape, never the first block's.
    if (!m_g711.isOpen()) {
        const int rc = m_g711.open(m_format);
        if (rc != result::kOk) return rc;
        // Opening can succeed without leaving a codec open; that case is answered with its own
        // code.
        if (!m_g711.isOpen()) return result::kNotFound;
    }

    Delivery audio = delivery;
    audio.mediaIndex = 1;
    return m_g711.encode(frame.get(), [&](const AVPacket& packet) { deliver(packet, audio); });
}

void CTavrel::deliver(const AVPacket& packet, const Delivery& delivery) {
    if (!delivery.callback || packet.size < 0) return;
    if (!m_output.resize(static_cast<unsigned>(packet.size))) return;
    if (packet.size > 0) std::memcpy(m_output.data(), packet.data, static_cast<size_t>(packet.size));

    MPacket out;
    std::memset(&out, 0, sizeof out);
    out.mediaIndex = delivery.mediaIndex;
    out.data = m_output.data();
    out.size = packet.size;
    out.reserved = 0;
    // The time comes from the record being fed, not from the packet's own pts.
    out.pts = delivery.pts;
    out.duration = static_cast<int32_t>(packet.duration);
    out.flags = packet.flags;
    delivery.callback(delivery.handle, &out, delivery.user);
}

}  // namespace av
