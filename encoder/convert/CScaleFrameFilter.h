#pragma once

// Converts video frames of any pixel format and size to the configured format and size with
// FFmpeg's scaler (bilinear, stretched to fill). The scaling context is cached and made again
// only when the input's size or format changes.
//
// Threading: none; one handle calls it from one thread at a time.

#include "FfmpegUtil.h"
#include "ScaleFrameFilter.h"

namespace av {

class CScaleFrameFilter : public ScaleFrameFilter {
public:
    CScaleFrameFilter() = default;
    CScaleFrameFilter(const CScaleFrameFilter&) = delete;
    CScaleFrameFilter& operator=(const CScaleFrameFilter&) = delete;

    bool init(int format, int width, int height) override;
    // Fills out (a fresh frame the caller owns) with in converted, in's properties copied.
    // 22 when either frame is missing or in is not a picture; 19 when no scaling context can
    // be made; a negative FFmpeg code when out's buffers cannot be allocated.
    int filter(AVFrame* in, AVFrame* out) override;
    // 22 until an output format is set; the parameter is not used.
    int open(const std::string& param) override;
    void close() override;
    bool isOpen() override { return m_context != nullptr; }
    int mediaType() override { return AVMEDIA_TYPE_VIDEO; }

private:
    int m_format = -1;  // AV_PIX_FMT_NONE: keep the input's
    int m_width = 0;
    int m_height = 0;
    ffmpeg::SwsContextPtr m_context;
};

}  // namespace av
