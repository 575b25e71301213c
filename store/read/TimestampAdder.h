#pragma once

// Makes one stream's timestamps continue across joined clips. Within a clip the output follows
// the clip's own differences; the first packet of a further clip lands one step after the last
// output, the step being the first positive difference seen. Audio advances by exactly one step
// per packet, which keeps a joined audio track gapless whatever its clips' origins.
// Microseconds throughout; no lock (one merge thread uses it).

#include <cstdint>

namespace util {

class TimestampAdder {
public:
    virtual ~TimestampAdder() = default;

    void beginClip() { m_newClip = true; }
    // Output time of a video decoding timestamp.
    int64_t adjustVideo(int64_t ts);
    // Output time of the next audio packet.
    int64_t adjustAudio(int64_t ts);

    int64_t step() const { return m_step; }

private:
    void learnStep(int64_t ts);

    int64_t m_output = 0;
    int64_t m_offset = 0;
    int64_t m_step = 0;
    int64_t m_last = 0;
    bool m_hasLast = false;   // m_last belongs to the current clip
    bool m_started = false;   // a timestamp has been given out
    bool m_newClip = false;
};

}  // namespace util
