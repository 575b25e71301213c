/*
 * Drift and scaling arithmetic on pairs of clock and media time.
 */
#include "TimePoint.h"

#include "SaturatingMath.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace av {

int64_t TimePoint::offset(const TimePoint& other) const {
    // Media time 1000 further on after 400 of clock time gives 1000 + (-400) = 600.
    return util::saturatingAdd(util::saturatingSub(pts, other.pts), util::saturatingSub(other.clock, clock));
}

void TimePoint::rescale(int64_t num, int64_t den) {
    clock = av_rescale(clock, num, den);
    pts = av_rescale(pts, num, den);
}

}  // namespace av
