/*
 * Runs pictures through a filter graph that is built lazily, on the first picture that needs it.
 * open() only tries the text out and records it; filter() does the rebuilding.
 */
#include "CVideoFrameFilter.h"

#include "ResultCodes.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

CVideoFrameFilter::~CVideoFrameFilter() { close(); }

int CVideoFrameFilter::open(const std::string& description) {
    // A throwaway graph, so a bad chain leaves both the text and the working graph untouched.
    FilterGraph trial;
    if (trial.init(kTrialWidth, kTrialHeight, AV_PIX_FMT_YUV420P, description) != 0) {
        return result::kInvalid;
    }
    description_ = description;
    changed_ = true;
    return result::kOk;
}

int CVideoFrameFilter::filter(AVFrame* in, AVFrame* out) {
    if (!in || !out) {
        return result::kInvalid;
    }
    // Needed because size and format may be unchanged: going from "transpose=1" to "transpose=2"
    // would otherwise keep the old graph.
    if (changed_) {
        changed_ = false;
        graph_.reset();
    }
    if (description_.empty()) {
        return av_frame_ref(out, in);
    }
    const bool sameInput = in->width == width_ && in->height == height_ && in->format == pixelFormat_;
    if (!graph_.isBuilt() || !sameInput) {
        // A graph is built for one size and format; feeding it another fails.
        const int rc = graph_.init(in->width, in->height, in->format, description_);
        if (rc != 0) {
            return rc;
        }
        width_ = in->width;
        height_ = in->height;
        pixelFormat_ = in->format;
    }
    return graph_.filter(in, out);
}

void CVideoFrameFilter::close() { graph_.reset(); }

}  // namespace av
