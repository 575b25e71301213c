#pragma once

#include <cstdint>

namespace av {

// Decoding times for a video stream whose packets carry only presentation times (no decoding
// time, or one equal to the presentation time: packet files, pushed packets). With B-frames
// such presentation times go back at every reordered picture, which no muxer accepts as a
// decoding time. The times made here grow by one frame per packet and never pass the packet's
// presentation time; they start kLeadFrames frames before the first packet's presentation time,
// which leaves room for that many reordered pictures in a row.
//
// Pure and single-threaded: the frame length comes from the packet, from the smallest step
// between presentation times seen so far, or from the caller's fallback.
class DecodeTimeline {
public:
    static constexpr int kLeadFrames = 2;
    // Presentation times further back than this start a new timeline (a discontinuity); so
    // does one that is not after the last decoding time, which no reordering explains.
    static constexpr int64_t kDiscontinuity_us = 2000000;

    void reset();

    // The decoding time of the next packet, in decoding order. duration_us: the packet's own
    // length (0 when unknown); fallback_us: a frame's length when nothing else tells it.
    // restarted() tells whether this packet began a new timeline.
    int64_t next(int64_t pts_us, int64_t duration_us, int64_t fallback_us);
    bool restarted() const { return restarted_; }

private:
    int64_t frame_us(int64_t duration_us, int64_t fallback_us) const;

    bool started_ = false;
    bool restarted_ = false;
    int64_t lastDts_us_ = 0;
    int64_t lastPts_us_ = 0;
    int64_t minStep_us_ = 0;  // 0: none seen
    int steps_ = 0;
};

}  // namespace av
