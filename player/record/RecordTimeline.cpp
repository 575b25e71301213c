#include "RecordTimeline.h"

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

namespace av {
namespace {

// A step longer than this is a jump, not a picture interval (one second).
constexpr int64_t kMaxInterval_us = 1000000;

// Times come from the media: a wild one saturates instead of wrapping.
int64_t add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

}  // namespace

void RecordTimeline::reset() {
    started_ = false;
    offset_us_ = 0;
    last_us_ = 0;
    interval_us_ = kDefaultInterval_us;
}

int64_t RecordTimeline::place(int64_t pts_us) {
    if (!started_) {
        started_ = true;
        last_us_ = pts_us == AV_NOPTS_VALUE ? 0 : pts_us;
        return last_us_;
    }
    int64_t placed = pts_us == AV_NOPTS_VALUE ? add(last_us_, interval_us_) : add(pts_us, offset_us_);
    if (placed <= last_us_) {
        const int64_t wanted = add(last_us_, interval_us_);
        if (pts_us != AV_NOPTS_VALUE) {
            offset_us_ = add(offset_us_, wanted - placed);
        }
        placed = wanted;
    } else if (placed - last_us_ <= kMaxInterval_us) {
        interval_us_ = placed - last_us_;
    }
    last_us_ = placed;
    return placed;
}

}  // namespace av
