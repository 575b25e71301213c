#pragma once

#include <cstdint>

namespace util {

// Makes a timestamp sequence continuous: a forward jump of at least `factor` average
// intervals is cut down to one average interval, and a step back (or a repeat) is
// turned into one average interval after the previous input. The correction builds up
// in `offset`, which is subtracted from every later input.
// Not locked: an instance belongs to one thread.
class TimeRectifier {
public:
    TimeRectifier() = default;
    virtual ~TimeRectifier() = default;

    int64_t rectify(int64_t ts);

    // Forgets the history; the factor stays.
    void reset();

    // Ignored unless above 0.
    void setFactor(int factor);

    int64_t getFirst() const { return first_; }
    int64_t getAverage() const { return average_; }

private:
    int32_t factor_ = 5;
    int64_t count_ = 0;
    int64_t first_ = 0;
    int64_t last_ = 0;
    int64_t offset_ = 0;
    int64_t average_ = 1;
};

}  // namespace util
