#pragma once

#include <cstdint>

namespace av {

// A reading of a clock together with the presentation time that belongs to it.
// Used by the read loop's pacing and as the clock point of the renders.
// Not locked: an instance belongs to one thread, or is read and written as a whole
// under its owner's lock.
class TimePoint {
public:
    TimePoint() = default;
    TimePoint(int64_t clock, int64_t pts) : clock(clock), pts(pts) {}
    virtual ~TimePoint() = default;

    void set(int64_t clockValue, int64_t ptsValue) {
        clock = clockValue;
        pts = ptsValue;
    }
    void assign(const TimePoint& other) {
        clock = other.clock;
        pts = other.pts;
    }
    void reset() {
        clock = 0;
        pts = 0;
    }

    // A presentation time of 0 is never a valid point, nor one without a time
    // (AV_NOPTS_VALUE, e.g. audio that belongs to no frame).
    bool isValid() const { return clock != 0 && pts != 0 && pts != kNoTime; }

    // How far this point's media time has run ahead of the other's, net of the clock
    // time that passed between them; saturated at the ends of the 64-bit range.
    int64_t offset(const TimePoint& other) const;

    // Both members scaled by num/den, rounded to nearest.
    void rescale(int64_t num, int64_t den);

    // FFmpeg's AV_NOPTS_VALUE, without its headers.
    static constexpr int64_t kNoTime = INT64_MIN;

    int64_t clock = 0;  // microseconds
    int64_t pts = 0;    // microseconds
};

}  // namespace av
