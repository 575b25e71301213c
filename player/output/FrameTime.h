#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

// The timestamp (microseconds) by which the renders place a decoded frame: its pts, or FFmpeg's
// best-effort timestamp when the pts is unset (AV_NOPTS_VALUE when neither is known). The pts
// comes first because the frame path and filters may retime it after decoding.
class FrameTime {
public:
    static int64_t of(const AVFrame* frame) {
        return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    }
};

}  // namespace av
