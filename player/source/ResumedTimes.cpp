/*
 * Shifts packet times by one offset shared by both streams, and enlarges that offset when a stream
 * falls back after a resume. Each packet is compared with the latest time handed out for its
 * stream, then moved, then recorded as the new latest, so the order of these steps matters.
 */
#include "ResumedTimes.h"

#include <initializer_list>

#include "SaturatingMath.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace av {

static_assert(ResumedTimes::kNoTime == AV_NOPTS_VALUE, "a missing time is FFmpeg's");

void ResumedTimes::resumed() {
    for (int stream = 0; stream < kStreams; ++stream) {
        window_[stream] = kResumeWindow;
        restarted_[stream] = false;
    }
}

void ResumedTimes::place(int stream, int64_t& pts, int64_t& dts) {
    const int64_t time = dts != kNoTime ? dts : pts;
    const bool tracked = (stream == 0 || stream == 1) && time != kNoTime;
    const bool samePicture = tracked && time == lastIn_us_[stream];
    if (tracked) {
        lastIn_us_[stream] = time;
    }
    if (tracked && window_[stream] > 0 && !samePicture) {
        const int64_t moved = util::saturatingAdd(time, offset_us_);
        const int64_t latest = latest_us_[stream];
        // With latest 5000000, step 40000 and no offset yet, a packet at 2000000 gets the offset
        // 3040000 and comes out at 5040000. The next, at 2040000, comes out at 5080000, which is a
        // rise and ends the check.
        if (latest != kNoTime && moved <= latest) {
            const int64_t wanted = util::saturatingAdd(latest, step_us_[stream]);
            offset_us_ = util::saturatingAdd(offset_us_, util::saturatingSub(wanted, moved));
            restarted_[stream] = true;
        } else if (restarted_[stream]) {
            window_[stream] = 0;  // the new clock runs on
        } else {
            --window_[stream];
        }
    }
    for (int64_t* value : {&pts, &dts}) {
        if (*value != kNoTime) {
            *value = util::saturatingAdd(*value, offset_us_);
        }
    }
    if (!tracked) {
        return;
    }
    const int64_t placed = dts != kNoTime ? dts : pts;
    int64_t& latest = latest_us_[stream];
    // Only a rise is recorded, so reordered presentation times neither lower the latest time nor
    // give a negative step.
    if (latest == kNoTime || placed > latest) {
        if (latest != kNoTime) {
            step_us_[stream] = util::saturatingSub(placed, latest);
        }
        latest = placed;
    }
}

void ResumedTimes::reset() {
    offset_us_ = 0;
    for (int stream = 0; stream < kStreams; ++stream) {
        latest_us_[stream] = kNoTime;
        lastIn_us_[stream] = kNoTime;
        step_us_[stream] = 0;
        window_[stream] = 0;
        restarted_[stream] = false;
    }
}

}  // namespace av
