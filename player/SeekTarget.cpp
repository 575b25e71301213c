/*
 * Tracks, per stream, whether frames before a seek target are still to be dropped. arm() sets one
 * target for the streams present, and dropsFrame() disarms a stream at the first frame it lets
 * through.
 */
#include "SeekTarget.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace av {

void SeekTarget::arm(int64_t target_us, bool video, bool audio) {
    const bool present[kStreams] = {video, audio};
    for (int i = 0; i < kStreams; ++i) {
        target_us_[i] = target_us;
        armed_[i] = present[i];
    }
}

void SeekTarget::disarm() {
    for (int i = 0; i < kStreams; ++i) {
        armed_[i] = false;
    }
}

int64_t SeekTarget::pending_us() const {
    for (int i = 0; i < kStreams; ++i) {
        if (armed_[i]) {
            return target_us_[i];
        }
    }
    return AV_NOPTS_VALUE;
}

bool SeekTarget::pending(int mediaIndex) const {
    return mediaIndex >= 0 && mediaIndex < kStreams && armed_[mediaIndex];
}

// Only compares and disarms nothing; false when either time is unknown.
bool SeekTarget::beforeTarget(int64_t pts_us) const {
    const int64_t target = pending_us();
    return target != AV_NOPTS_VALUE && pts_us != AV_NOPTS_VALUE && pts_us < target;
}

bool SeekTarget::dropsFrame(int mediaIndex, int64_t pts_us) {
    if (mediaIndex < 0 || mediaIndex >= kStreams || !armed_[mediaIndex]) {
        return false;
    }
    // A frame without a time cannot be placed against the target: it is shown.
    if (pts_us != AV_NOPTS_VALUE && pts_us < target_us_[mediaIndex]) {
        return true;
    }
    // With a target of 5000000, a frame at 4960000 is dropped and one at 5000000 ends the wait;
    // later frames pass whatever their time.
    armed_[mediaIndex] = false;
    return false;
}

}  // namespace av
