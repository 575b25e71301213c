#pragma once

#include <atomic>
#include <cstdint>

namespace av {

// Where the last seek asked playback to go. A seek lands on the key frame at or before the
// target; the packets from there to the target are read without pacing and their pictures and
// audio are decoded but not shown, so that playback resumes at the target itself.
//
// Threads: armed and disarmed on the player's command thread; dropsFrame() is also called on
// the video decoder's thread. Each media index is tracked on its own, so a stream that reaches
// the target first does not let the other through early.
class SeekTarget {
public:
    // Media indexes: 0 video, 1 audio.
    static constexpr int kStreams = 2;

    // Only the streams the media has: one without frames would never reach the target.
    void arm(int64_t target_us, bool video, bool audio);
    void disarm();

    // The target while any stream is still short of it; AV_NOPTS_VALUE when none is.
    int64_t pending_us() const;
    // Whether this stream (0 video, 1 audio) has yet to show a frame at or after the target.
    bool pending(int mediaIndex) const;
    // A packet of this time is read on the way to the target (no pacing, no position update).
    bool beforeTarget(int64_t pts_us) const;
    // A decoded frame of this stream and time comes before the target and is dropped; the first
    // one at or after it ends the skip for that stream.
    bool dropsFrame(int mediaIndex, int64_t pts_us);

private:
    std::atomic<int64_t> target_us_[kStreams] = {};
    std::atomic<bool> armed_[kStreams] = {};
};

}  // namespace av
