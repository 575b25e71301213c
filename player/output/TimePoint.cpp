#include "TimePoint.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace av {

void TimePoint::rescale(int64_t num, int64_t den) {
    clock = av_rescale(clock, num, den);
    pts = av_rescale(pts, num, den);
}

}  // namespace av
