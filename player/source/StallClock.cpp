/*
 * Sums the waits of successive calls without data: 3 s, then 4 s, read as 7 s until data arrives.
 */
#include "StallClock.h"

namespace av {

void StallClock::begin(int64_t now_us) { callSince_us_ = now_us; }

void StallClock::end(int64_t now_us, bool gotData) {
    // Taking the start and clearing it in one step makes a repeated end add nothing.
    const int64_t since = callSince_us_.exchange(kNoCall);
    if (gotData) {
        before_us_ = 0;
    } else if (since != kNoCall && now_us > since) {
        before_us_ += now_us - since;
    }
}

void StallClock::reset() {
    before_us_ = 0;
    callSince_us_ = kNoCall;
}

int64_t StallClock::silence_us(int64_t now_us) const {
    const int64_t since = callSince_us_.load();
    const int64_t current = since != kNoCall && now_us > since ? now_us - since : 0;
    return before_us_.load() + current;
}

}  // namespace av
