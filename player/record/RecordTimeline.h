#pragma once

// The timestamps of an encoded recording. The pictures follow the player's clock, which
// jumps back at a seek (or a loop) and may carry no time at all; a file's timestamps must
// only grow, or the muxer refuses everything after the jump. Pictures keep their spacing;
// a picture that would not come after the previous one is placed one picture interval after
// it, and the pictures that follow are shifted by the same amount. Forward jumps are kept.
//
// Pure: no clock, no thread; one recording's thread owns it.

#include <cstdint>

namespace av {

class RecordTimeline {
public:
    // Picture interval until two pictures have shown one: 25 pictures a second.
    static constexpr int64_t kDefaultInterval_us = 40000;

    // Forgets the pictures before; the next one keeps its own time.
    void reset();
    // The time in the recording of a picture shown at pts_us (AV_NOPTS_VALUE: no time).
    int64_t place(int64_t pts_us);

private:
    bool started_ = false;
    int64_t offset_us_ = 0;
    int64_t last_us_ = 0;
    int64_t interval_us_ = kDefaultInterval_us;
};

}  // namespace av
