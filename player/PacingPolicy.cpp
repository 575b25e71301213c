#include "PacingPolicy.h"

#include <climits>

#include "SaturatingMath.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace av {

int64_t PacingPolicy::scaledClock(int64_t now_us, int scaleNum, int scaleDen) {
    if (scaleNum > 0 && scaleDen > 0 && scaleNum != scaleDen) {
        return av_rescale(now_us, scaleNum, scaleDen);
    }
    return now_us;
}

int PacingPolicy::delayMs(TimePoint& anchor, int64_t pts_us, int64_t now_us, int scaleNum, int scaleDen) {
    if (pts_us == AV_NOPTS_VALUE) {
        return 0;
    }
    if (scaleNum <= 0 || scaleDen <= 0) {
        scaleNum = 1;
        scaleDen = 1;
    }
    const int64_t now = scaledClock(now_us, scaleNum, scaleDen);
    if (!anchor.isValid()) {
        anchor.set(now, pts_us);
        return 0;
    }

    // Timestamps come from the source: a hostile pair saturates into a jump.
    const int64_t dpts = util::saturatingSub(pts_us, anchor.pts);
    const int64_t dclock = now - anchor.clock;
    if (util::TimestampJump().isJump(pts_us, anchor.pts)) {
        anchor.reset();
        return 0;
    }
    // A small step back is a reordered picture of a stream whose decoding times equal its
    // presentation times: it goes at once and the schedule stays anchored where it was.
    if (dpts < 0) {
        return 0;
    }

    const int64_t lead = av_rescale_q(dpts, AVRational{kLeadNum, kLeadDen}, AVRational{scaleNum, scaleDen});
    const int64_t wait_us = (dpts - dclock) - lead;
    anchor.set(anchor.clock + dpts, pts_us);

    // Kept in 64 bits: a reader far behind its schedule must not wrap into a long wait.
    if (wait_us <= 0) {
        return 0;
    }
    const int64_t wait_ms = wait_us / 1000;
    return wait_ms > INT_MAX ? INT_MAX : static_cast<int>(wait_ms);
}

}  // namespace av
