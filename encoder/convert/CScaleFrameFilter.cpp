/*
 * Converts a picture to a target format and size through a cached swscale context. init sets the
 * target; filter derives the output geometry, obtains a matching context and scales into buffers
 * it allocates itself.
 */
#include "CScaleFrameFilter.h"

#include "ResultCodes.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace av {

bool CScaleFrameFilter::init(int format, int width, int height) {
    if (format == AV_PIX_FMT_NONE) return false;
    m_format = format;
    m_width = width;
    m_height = height;
    return true;
}

int CScaleFrameFilter::open(const std::string&) {
    return m_format == AV_PIX_FMT_NONE ? result::kInvalid : result::kOk;
}

void CScaleFrameFilter::close() { m_context.reset(); }

int CScaleFrameFilter::filter(AVFrame* in, AVFrame* out) {
    if (!in || !out || in->width <= 0 || in->height <= 0 ||
        !av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in->format))) {
        return result::kInvalid;
    }
    int rc = av_frame_copy_props(out, in);
    if (rc < 0) return rc;
    // Each side falls back on its own, without keeping the aspect ratio: a target of 640x0 turns
    // 1920x1080 into 640x1080.
    out->width = m_width > 0 ? m_width : in->width;
    out->height = m_height > 0 ? m_height : in->height;
    out->format = m_format != AV_PIX_FMT_NONE ? m_format : in->format;

    // The call returns the context it was given or frees it and makes another, so ownership is
    // released first; otherwise m_context could free it a second time.
    SwsContext* sws = sws_getCachedContext(
        m_context.release(), in->width, in->height, static_cast<AVPixelFormat>(in->format),
        out->width, out->height, static_cast<AVPixelFormat>(out->format), SWS_BILINEAR, nullptr,
        nullptr, nullptr);
    m_context.reset(sws);
    if (!sws) return result::kNoDevice;

    // Allocation reads the width, height and format set above.
    rc = av_frame_get_buffer(out, 0);
    if (rc < 0) return rc;
    sws_scale(sws, in->data, in->linesize, 0, in->height, out->data, out->linesize);
    return result::kOk;
}

}  // namespace av
