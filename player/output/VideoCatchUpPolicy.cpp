/*
 * A small state machine that turns a backlog lasting kHold_us without a break into a single
 * catch-up answer.
 */
#include "VideoCatchUpPolicy.h"

namespace av {

bool VideoCatchUpPolicy::onFrame(int64_t now_us, int64_t queued_us, int64_t threshold_us) {
    if (!runStarted_) {
        runStarted_ = true;
        runStart_us_ = now_us;
    }
    if (queued_us <= threshold_us) {
        above_ = false;
        return false;
    }
    if (!above_) {
        above_ = true;
        aboveSince_us_ = now_us;
        return false;
    }
    if (now_us - aboveSince_us_ < kHold_us) return false;
    above_ = false;
    // Judged by when the backlog rose, not when the hold ended: risen 1.5 s into the run and
    // answered at 2.5 s, it still counts as opening.
    openingCatchUp_ = !caughtUp_ && aboveSince_us_ - runStart_us_ <= kOpening_us;
    caughtUp_ = true;
    return true;
}

void VideoCatchUpPolicy::reset() {
    above_ = false;
    runStarted_ = false;
    caughtUp_ = false;
    openingCatchUp_ = false;
}

}  // namespace av
