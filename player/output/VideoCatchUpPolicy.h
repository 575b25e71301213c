#pragma once

#include <cstdint>

namespace av {

// When the video render, in live mode and without an audio clock, drops its backlog.
//
// Without audio the render times frames by its own clock, anchored at the first frame of a run:
// frames queued behind that frame (a server's opening burst, a stall in the decoder) keep their
// distance from it, so the picture would stay that far behind for good. The render asks once per
// frame it takes; when the media queued behind that frame has stayed above the threshold (the
// player's "player.maxduration", the audio device's catch-up threshold too) for kHold_us, the
// answer is to catch up: drop to the newest frames and re-anchor. A backlog that lasts a moment
// (a burst after a stall, whose frames are due at once anyway) never reaches the hold.
//
// Pure: the time is an argument. Not locked: it belongs to the render thread.
class VideoCatchUpPolicy {
public:
    static constexpr int kDefaultThreshold_ms = 600;  // the default of "player.maxduration"
    static constexpr int64_t kHold_us = 1000000;      // a backlog this old is no passing burst

    // One call per frame taken: now_us on the render's clock, queued_us the media time queued
    // behind the frame (newest queued timestamp minus the frame's; 0 when not known). True: catch
    // up now; the wait starts again from there.
    bool onFrame(int64_t now_us, int64_t queued_us, int64_t threshold_us);

    // A new run (play, pause, stop, speed): the backlog is measured afresh.
    void reset();

    // Whether the catch-up just answered is the run's opening one: the first, for a backlog that
    // rose within kOpening_us of the run's first frame. Every live stream brings one (the
    // server's burst, the decoder's start), so it is expected; a later backlog is not.
    bool openingCatchUp() const { return openingCatchUp_; }

    static constexpr int64_t kOpening_us = 2000000;  // a server's opening burst arrives within this

private:
    bool above_ = false;
    int64_t aboveSince_us_ = 0;
    bool runStarted_ = false;
    int64_t runStart_us_ = 0;
    bool caughtUp_ = false;
    bool openingCatchUp_ = false;
};

}  // namespace av
