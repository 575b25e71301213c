#include "ResumedTimes.h"

#include <initializer_list>

#include "SaturatingMath.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace av {

static_assert(ResumedTimes::kNoTime == AV_NOPTS_VALUE, "a missing time is FFmpeg's");

void ResumedTimes::place(int64_t& pts, int64_t& dts, int64_t now_us) {
    // Decoding times grow with every packet; presentation times of reordered pictures do not.
    const int64_t time = dts != kNoTime ? dts : pts;
    if (time == kNoTime) {
        return;
    }
    if (checkNext_) {
        checkNext_ = false;
        const int64_t moved = util::saturatingAdd(time, offset_us_);
        if (latest_us_ != kNoTime && moved < latest_us_) {
            const int64_t passed_us = now_us > latestRead_us_ ? now_us - latestRead_us_ : 0;
            const int64_t wanted = util::saturatingAdd(latest_us_, passed_us);
            offset_us_ = util::saturatingAdd(offset_us_, util::saturatingSub(wanted, moved));
        }
    }
    for (int64_t* value : {&pts, &dts}) {
        if (*value != kNoTime) {
            *value = util::saturatingAdd(*value, offset_us_);
        }
    }
    const int64_t placed = dts != kNoTime ? dts : pts;
    if (latest_us_ == kNoTime || placed > latest_us_) {
        latest_us_ = placed;
    }
    latestRead_us_ = now_us;
}

void ResumedTimes::reset() {
    checkNext_ = false;
    offset_us_ = 0;
    latest_us_ = kNoTime;
    latestRead_us_ = 0;
}

}  // namespace av
