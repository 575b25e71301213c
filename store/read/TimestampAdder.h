#pragma once

// Makes one stream's timestamps continue across joined clips. Within a clip the output follows
// the clip's own differences; the first packet of a clip is given out at the start the clip
// was begun with, or one step after the last output when that is later, the step being the
// first positive difference seen. Audio advances by exactly one step per packet, which keeps a
// joined audio track gapless whatever its clips' origins.
// Microseconds throughout; no lock (one merge thread uses it).

#include <cstdint>

namespace util {

class TimestampAdder {
public:
    virtual ~TimestampAdder() = default;

    // The next packet opens a clip, given out no earlier than `start_us`.
    void beginClip(int64_t start_us = 0)
    {
        m_newClip = true;
        m_start = start_us;
    }
    // Output time of a video decoding timestamp.
    int64_t adjustVideo(int64_t ts);
    // Output time of the next audio packet.
    int64_t adjustAudio(int64_t ts);

    int64_t step() const { return m_step; }
    // One step after the last output: where this stream could go on; 0 before any output.
    int64_t end() const;

private:
    void learnStep(int64_t ts);
    // Output time of a clip's first packet.
    int64_t clipStart() const;

    int64_t m_output = 0;
    int64_t m_offset = 0;
    int64_t m_step = 0;
    int64_t m_last = 0;
    int64_t m_start = 0;
    bool m_hasLast = false;   // m_last belongs to the current clip
    bool m_started = false;   // a timestamp has been given out
    bool m_newClip = false;
};

}  // namespace util
