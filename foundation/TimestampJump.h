#pragma once

// Where a stream's timestamps stop telling the time between its frames: a step further back or
// further ahead than frame intervals, reordered pictures (B-frames) and late delivery ever
// explain. Behind such a jump the source's clock started again (a camera or a server restarted,
// RTSP re-based its times after a pause, a file looped or was seeked) or the stream paused; the
// frames after it follow a new time line. Every component that keeps time for a stream (pacing,
// rendering, decoding times, a recording's file) asks this one rule; one that needs another
// limit says why where it makes its own rule from the default.
//
// Pure and constant: any thread.

#include <cstdint>

#include "SaturatingMath.h"

namespace util {

class TimestampJump {
public:
    // Two seconds each way: more than a frame interval of any video a viewer would call moving
    // (0.5 fps), than encoders reorder pictures, and than audio arrives late beside its video.
    static constexpr int64_t kLimit_us = 2000000;
    static constexpr int64_t kMicroseconds = 1000000;

    // The default rule, in microseconds.
    constexpr TimestampJump() : back_(kLimit_us), ahead_(kLimit_us) {}
    // Limits in the caller's clock: a step back of more than `back`, or ahead by more than
    // `ahead`, is a jump.
    constexpr TimestampJump(int64_t back, int64_t ahead) : back_(back), ahead_(ahead) {}

    // The default rule in a clock of ticksPerSecond (below 1: microseconds).
    static TimestampJump inClock(int64_t ticksPerSecond)
    {
        const int64_t rate = ticksPerSecond > 0 ? ticksPerSecond : kMicroseconds;
        const int64_t limit = saturatingMul(kLimit_us / kMicroseconds, rate);
        return TimestampJump(limit, limit);
    }

    // The same rule with another limit ahead (or back).
    constexpr TimestampJump withAhead(int64_t ahead) const { return TimestampJump(back_, ahead); }
    constexpr TimestampJump withBack(int64_t back) const { return TimestampJump(back, ahead_); }

    // Whether `ts`, following `last` of the same stream, jumped. Arithmetic saturates: times
    // come from outside.
    bool isJump(int64_t ts, int64_t last) const { return isJumpBack(ts, last) || isJumpAhead(ts, last); }
    bool isJumpBack(int64_t ts, int64_t last) const { return ts < saturatingSub(last, back_); }
    bool isJumpAhead(int64_t ts, int64_t last) const { return ts > saturatingAdd(last, ahead_); }

    int64_t back() const { return back_; }
    int64_t ahead() const { return ahead_; }

private:
    int64_t back_;
    int64_t ahead_;
};

}  // namespace util
