#pragma once

#include <cstdint>

namespace av {

// A source of clock points: the system time (microseconds, on the render's speed-scaled
// clock) at which the frame with media timestamp pts (microseconds) was handed to the output.
// Called from other threads than the one that produces the points (the video render's thread
// reads the audio render's clock); implementations hand the point out as one consistent pair.
class ReferenceClock {
public:
    virtual ~ReferenceClock() = default;

    // The latest clock point. A point is usable only when both members are non-zero; callers
    // test that themselves. Answers false when the source has no point to give at all.
    virtual bool getClock(int64_t* clock, int64_t* pts) = 0;
};

}  // namespace av
