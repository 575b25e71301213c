#pragma once

// Makes the timestamps of joined clips continue. Every stream of a clip moves by one offset, so
// a clip keeps the offset between its audio and its video; the clip's earliest time (its first
// audio time or its first video decoding time, whichever comes first) goes where everything
// written before it ends. Within a clip the output follows the clip's own times.
// Microseconds throughout; no lock (one merge thread uses it).

#include <cstdint>

namespace util {

class TimestampAdder {
public:
    virtual ~TimestampAdder() = default;

    // The next clip begins; clipOrigin_us: its earliest time, in its own clock.
    void beginClip(int64_t clipOrigin_us);
    // Output time of a time of the current clip.
    int64_t adjust(int64_t ts) const;
    // Something written ends at end_us (output time): the next clip starts no earlier.
    void noteEnd(int64_t end_us);
    // Where the next clip would start; 0 before anything was written.
    int64_t end() const { return m_end; }

private:
    int64_t m_offset = 0;
    int64_t m_end = 0;
};

}  // namespace util
