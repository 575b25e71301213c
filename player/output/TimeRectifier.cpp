/*
 * Keeps a running mean of the forward steps and uses it as the replacement step wherever the input
 * jumps, repeats or goes back.
 */
#include "TimeRectifier.h"

namespace util {

int64_t TimeRectifier::rectify(int64_t ts) {
    ++count_;
    if (count_ <= 1) {
        first_ = ts;
        last_ = ts;
        return ts;
    }

    if (ts > last_) {
        const int64_t delta = ts - last_;
        if (average_ <= 0) {
            average_ = delta;
        } else {
            average_ = (average_ * count_ + delta) / (count_ + 1);
        }
        // The gap has already entered the average: with average 40 and count 100, a step of 1000
        // makes it 49, passes 49 * 5 = 245, and the output advances by 49.
        if (delta >= average_ * factor_) {
            // Keep one average interval of the gap.
            offset_ += delta - average_;
        }
    } else if (ts < last_) {
        offset_ -= (last_ - ts) + average_;
    } else {
        offset_ -= average_;
    }

    last_ = ts;
    return ts - offset_;
}

void TimeRectifier::reset() {
    count_ = 0;
    first_ = 0;
    last_ = 0;
    offset_ = 0;
    average_ = 1;
}

void TimeRectifier::setFactor(int factor) {
    if (factor > 0) {
        factor_ = factor;
    }
}

}  // namespace util
