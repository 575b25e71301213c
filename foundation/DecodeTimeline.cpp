#include "DecodeTimeline.h"

#include <algorithm>

#include "SaturatingMath.h"

namespace av {

namespace {

// Steps between presentation times seen before the smallest is taken for a frame's length.
constexpr int kStepsToTrust = 4;

}  // namespace

PictureOrder::PictureOrder(int64_t ticksPerSecond) : jump_(util::TimestampJump::inClock(ticksPerSecond)) {}

PictureOrder::Step PictureOrder::take(int64_t pts) {
    Step step;
    if (!started_) {
        started_ = true;
        step.restart = true;
    } else if (pts == lastPts_) {
        step.samePicture = true;
        return step;
    } else if (kind_ == Kind::InOrder && pts < lastPts_) {
        // A stream that came in order has no picture to send late.
        step.restart = true;
    } else if (jump_.isJump(pts, lastPts_)) {
        step.restart = true;
    } else if (pts < maxPts_) {
        step.back = true;
        kind_ = Kind::Reordered;
        depth_ = std::max(depth_, util::saturatingSub(maxPts_, pts));
    }
    if (step.restart || pts > maxPts_) {
        maxPts_ = pts;
    }
    if (kind_ == Kind::Unknown && ++inOrder_ >= kProbePictures) {
        kind_ = Kind::InOrder;
    }
    lastPts_ = pts;
    return step;
}

DecodeTimeline::DecodeTimeline(int64_t ticksPerSecond) : order_(ticksPerSecond) {
    const int64_t rate = ticksPerSecond > 0 ? ticksPerSecond : kMicroseconds;
    minFrame_ = rate / 1000 > 0 ? rate / 1000 : 1;
    maxFrame_ = rate;
}

void DecodeTimeline::reset() {
    started_ = false;
    restarted_ = false;
    minStep_ = 0;
    steps_ = 0;
    order_.restart();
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
    // A jump either way starts again: after one ahead the decoding times, one frame per packet,
    // would otherwise stay behind the pictures by the whole gap for the rest of the stream. So
    // does a picture due no later than the last decoding time, which has no room left.
    // Presentation times come from outside: every step saturates.
    const PictureOrder::Step step = order_.take(pts);
    if (started_ && step.samePicture) {
        restarted_ = false;
        return lastDts_;
    }
    restarted_ = !started_ || step.restart || pts <= lastDts_;
    if (started_ && !restarted_) {
        const int64_t between =
            pts > lastPts_ ? util::saturatingSub(pts, lastPts_) : util::saturatingSub(lastPts_, pts);
        if (between >= minFrame_ && between <= maxFrame_) {
            ++steps_;
            if (minStep_ == 0 || between < minStep_) {
                minStep_ = between;
            }
        }
    }
    const int64_t frame = frameLength(duration, fallback);
    if (restarted_) {
        started_ = true;
        // Room for the reordered pictures that follow this one: as deep as the stream has gone
        // back so far, plus the lead of a stream's start for the pictures decoded before the
        // deepest one (a B-pyramid sends its middle picture first).
        const int64_t lead = util::saturatingAdd(order_.reorderDepth(), util::saturatingMul(kLeadFrames, frame));
        lastDts_ = util::saturatingSub(pts, lead);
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
