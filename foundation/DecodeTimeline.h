#pragma once

#include <cstdint>

#include "TimestampJump.h"

namespace av {

// What a video stream's presentation times, in the order the pictures come, say about it: a
// stream with B-frames sends some pictures before ones that show earlier, from its first
// pictures on; a stream that came in order never does. So the first kProbePictures pictures
// decide: one that goes back (by less than a timestamp jump) makes the stream reordered; as
// many in order make it an in-order stream. From then on a step back is judged by that: in a
// reordered stream only a jump restarts the clock, while in a stream that came in order any
// picture that comes before the previous one belongs to a restarted clock (an RTSP source
// re-bases its times after a pause by a few seconds or by less). A packet with the time of the
// one before it is a part of the same picture (see PictureParts.h), in either kind of stream:
// no restart and no reordering, and no picture of its own while the stream's order is probed.
//
// Every time is in the clock given at construction. Pure and single-threaded.
class PictureOrder {
public:
    enum class Kind {
        Unknown,    // fewer than kProbePictures pictures so far, none back
        InOrder,    // the first kProbePictures came in order
        Reordered,  // a picture went back among the first ones
    };

    // Encoders put their first B-frames right behind the first reference picture, and x264 puts
    // at most 16 in a row.
    static constexpr int kProbePictures = 16;

    // What one picture is in its stream.
    struct Step {
        bool restart = false;  // the first picture, or one on a restarted clock
        bool back = false;     // shown before a picture that came earlier: a reordered one
        bool samePicture = false;  // the time of the packet before: a part of its picture
    };

    explicit PictureOrder(int64_t ticksPerSecond = util::TimestampJump::kMicroseconds);

    // Takes the next picture's presentation time.
    Step take(int64_t pts);
    // Forgets the pictures before; what the stream showed of its order stays.
    void restart() { started_ = false; }

    Kind kind() const { return kind_; }
    // How far reordered pictures went back behind the latest one shown so far (0: none).
    int64_t reorderDepth() const { return depth_; }

private:
    util::TimestampJump jump_;
    Kind kind_ = Kind::Unknown;
    bool started_ = false;
    int inOrder_ = 0;     // pictures in order while the kind is unknown
    int64_t lastPts_ = 0;
    int64_t maxPts_ = 0;  // latest presentation time since the clock (re)started
    int64_t depth_ = 0;
};

// Decoding times for a video stream whose packets carry only presentation times (no decoding
// time, or one equal to the presentation time: packet files, pushed packets, a host's
// packets). With B-frames such presentation times go back at every reordered picture, which no
// muxer accepts as a decoding time. The times made here grow by one frame per packet and never
// pass the packet's presentation time; they start a few frames before the first packet's
// presentation time (kLeadFrames, or more when the stream has shown deeper reordering), which
// leaves room for the reordered pictures that follow it. A picture on a restarted clock (see
// PictureOrder) starts a new timeline the same way, so the pictures right behind it keep their
// room too. A part of the picture before (the same presentation time) takes that picture's
// decoding time: writers join such parts into one sample, and one that still gets there alone
// (a codec whose parts cannot be told apart) is moved on by the file's timeline.
//
// Every time is in the clock given at construction (microseconds unless told otherwise), so
// the player's recording sink and the store's writers, each in its own unit, share the rule.
//
// Pure and single-threaded: the frame length comes from the packet, from the smallest step
// between presentation times seen so far, or from the caller's fallback.
class DecodeTimeline {
public:
    static constexpr int kLeadFrames = 2;
    static constexpr int64_t kMicroseconds = util::TimestampJump::kMicroseconds;

    // ticksPerSecond: the clock of every time given and answered; below 1 means microseconds.
    explicit DecodeTimeline(int64_t ticksPerSecond = kMicroseconds);

    // A new timeline begins with the next packet (after a seek); the stream's order is kept.
    void reset();

    // The decoding time of the next packet, in decoding order. duration: the packet's own
    // length (0 when unknown); fallback: a frame's length when nothing else tells it.
    // restarted() tells whether this packet began a new timeline.
    int64_t next(int64_t pts, int64_t duration, int64_t fallback);
    bool restarted() const { return restarted_; }

    const PictureOrder& order() const { return order_; }

private:
    int64_t frameLength(int64_t duration, int64_t fallback) const;

    // Steps between presentation times outside [minFrame_, maxFrame_] say nothing about the
    // frame length (a millisecond and a second).
    int64_t minFrame_;
    int64_t maxFrame_;

    PictureOrder order_;
    bool started_ = false;
    bool restarted_ = false;
    int64_t lastDts_ = 0;
    int64_t lastPts_ = 0;
    int64_t minStep_ = 0;  // 0: none seen
    int steps_ = 0;
};

}  // namespace av
