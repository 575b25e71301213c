#include "DecodeTimeline.h"

#include "SaturatingMath.h"

namespace av {

namespace {

// Steps between presentation times seen before the smallest is taken for a frame's length.
constexpr int kStepsToTrust = 4;
// Presentation times further back than this many seconds start a new timeline.
constexpr int64_t kDiscontinuitySeconds = 2;

}  // namespace

DecodeTimeline::DecodeTimeline(int64_t ticksPerSecond) {
    const int64_t rate = ticksPerSecond > 0 ? ticksPerSecond : kMicroseconds;
    minFrame_ = rate / 1000 > 0 ? rate / 1000 : 1;
    maxFrame_ = rate;
    discontinuity_ = util::saturatingMul(kDiscontinuitySeconds, rate);
}

void DecodeTimeline::reset() {
    started_ = false;
    restarted_ = false;
    minStep_ = 0;
    steps_ = 0;
}

bool DecodeTimeline::isDiscontinuity(int64_t pts, int64_t lastPts) const {
    return pts < util::saturatingSub(lastPts, discontinuity_) || pts > util::saturatingAdd(lastPts, discontinuity_);
}

int64_t DecodeTimeline::frameLength(int64_t duration, int64_t fallback) const {
    if (duration >= minFrame_ && duration <= maxFrame_) {
        return duration;
    }
    const int64_t fallbackFrame = fallback > 0 ? fallback : minFrame_;
    // The first steps may span several pictures (a P-frame before its B-frames): until a few
    // are known, a frame is no longer than the fallback either.
    if (minStep_ > 0 && (steps_ >= kStepsToTrust || minStep_ < fallbackFrame)) {
        return minStep_;
    }
    return fallbackFrame;
}

int64_t DecodeTimeline::next(int64_t pts, int64_t duration, int64_t fallback) {
    // A picture due no later than the last decoding time cannot be a reordered one. A jump
    // ahead starts again too, or the decoding times, one frame per packet, would stay behind
    // the pictures by the whole gap for the rest of the stream.
    // Presentation times come from outside: every step saturates.
    restarted_ = !started_ || isDiscontinuity(pts, lastPts_) || pts <= lastDts_;
    if (started_ && !restarted_) {
        const int64_t step =
            pts > lastPts_ ? util::saturatingSub(pts, lastPts_) : util::saturatingSub(lastPts_, pts);
        if (step >= minFrame_ && step <= maxFrame_) {
            ++steps_;
            if (minStep_ == 0 || step < minStep_) {
                minStep_ = step;
            }
        }
    }
    const int64_t frame = frameLength(duration, fallback);
    if (restarted_) {
        started_ = true;
        lastDts_ = util::saturatingSub(pts, util::saturatingMul(kLeadFrames, frame));
    } else {
        int64_t dts = util::saturatingAdd(lastDts_, frame);
        if (dts > pts) {
            dts = pts;
        }
        // Decoding times must grow even where the presentation times leave no room.
        if (dts <= lastDts_) {
            dts = util::saturatingAdd(lastDts_, 1);
        }
        lastDts_ = dts;
    }
    lastPts_ = pts;
    return lastDts_;
}

}  // namespace av
