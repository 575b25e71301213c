#pragma once

#include <cstdint>

namespace av {

// Decoding times for a video stream whose packets carry only presentation times (no decoding
// time, or one equal to the presentation time: packet files, pushed packets, a host's
// packets). With B-frames such presentation times go back at every reordered picture, which no
// muxer accepts as a decoding time. The times made here grow by one frame per packet and never
// pass the packet's presentation time; they start kLeadFrames frames before the first packet's
// presentation time, which leaves room for that many reordered pictures in a row.
//
// Every time is in the clock given at construction (microseconds unless told otherwise), so
// the player's recording sink and the store's writers, each in its own unit, share the rule.
//
// Pure and single-threaded: the frame length comes from the packet, from the smallest step
// between presentation times seen so far, or from the caller's fallback.
class DecodeTimeline {
public:
    static constexpr int kLeadFrames = 2;
    static constexpr int64_t kMicroseconds = 1000000;

    // ticksPerSecond: the clock of every time given and answered; below 1 means microseconds.
    explicit DecodeTimeline(int64_t ticksPerSecond = kMicroseconds);

    void reset();

    // The decoding time of the next packet, in decoding order. duration: the packet's own
    // length (0 when unknown); fallback: a frame's length when nothing else tells it.
    // restarted() tells whether this packet began a new timeline.
    int64_t next(int64_t pts, int64_t duration, int64_t fallback);
    bool restarted() const { return restarted_; }

    // Whether a presentation time `pts` after `lastPts` is further back or ahead than
    // reordered pictures ever go (two seconds): a discontinuity, where a new timeline starts.
    bool isDiscontinuity(int64_t pts, int64_t lastPts) const;

private:
    int64_t frameLength(int64_t duration, int64_t fallback) const;

    // Steps between presentation times outside [minFrame_, maxFrame_] say nothing about the
    // frame length (a millisecond and a second).
    int64_t minFrame_;
    int64_t maxFrame_;
    int64_t discontinuity_;

    bool started_ = false;
    bool restarted_ = false;
    int64_t lastDts_ = 0;
    int64_t lastPts_ = 0;
    int64_t minStep_ = 0;  // 0: none seen
    int steps_ = 0;
};

}  // namespace av
