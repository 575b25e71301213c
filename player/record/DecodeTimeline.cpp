#include "DecodeTimeline.h"

#include "SaturatingMath.h"

namespace av {

namespace {

// Steps between presentation times outside this range say nothing about the frame length.
constexpr int64_t kMinFrame_us = 1000;
constexpr int64_t kMaxFrame_us = 1000000;
// Steps between presentation times seen before the smallest is taken for a frame's length.
constexpr int kStepsToTrust = 4;

}  // namespace

void DecodeTimeline::reset() {
    started_ = false;
    restarted_ = false;
    minStep_us_ = 0;
    steps_ = 0;
}

int64_t DecodeTimeline::frame_us(int64_t duration_us, int64_t fallback_us) const {
    if (duration_us >= kMinFrame_us && duration_us <= kMaxFrame_us) {
        return duration_us;
    }
    const int64_t fallback = fallback_us > 0 ? fallback_us : kMinFrame_us;
    // The first steps may span several pictures (a P-frame before its B-frames): until a few
    // are known, a frame is no longer than the fallback either.
    if (minStep_us_ > 0 && (steps_ >= kStepsToTrust || minStep_us_ < fallback)) {
        return minStep_us_;
    }
    return fallback;
}

int64_t DecodeTimeline::next(int64_t pts_us, int64_t duration_us, int64_t fallback_us) {
    // A picture due no later than the last decoding time cannot be a reordered one.
    // Presentation times come from outside: every step saturates.
    restarted_ = !started_ || pts_us < util::saturatingSub(lastPts_us_, kDiscontinuity_us) || pts_us <= lastDts_us_;
    if (started_ && !restarted_) {
        const int64_t step =
            pts_us > lastPts_us_ ? util::saturatingSub(pts_us, lastPts_us_) : util::saturatingSub(lastPts_us_, pts_us);
        if (step >= kMinFrame_us && step <= kMaxFrame_us) {
            ++steps_;
            if (minStep_us_ == 0 || step < minStep_us_) {
                minStep_us_ = step;
            }
        }
    }
    const int64_t frame = frame_us(duration_us, fallback_us);
    if (restarted_) {
        started_ = true;
        lastDts_us_ = util::saturatingSub(pts_us, util::saturatingMul(kLeadFrames, frame));
    } else {
        int64_t dts = util::saturatingAdd(lastDts_us_, frame);
        if (dts > pts_us) {
            dts = pts_us;
        }
        // Decoding times must grow even where the presentation times leave no room.
        if (dts <= lastDts_us_) {
            dts = util::saturatingAdd(lastDts_us_, 1);
        }
        lastDts_us_ = dts;
    }
    lastPts_us_ = pts_us;
    return lastDts_us_;
}

}  // namespace av
