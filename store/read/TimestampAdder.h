#pragma once

// Makes the timestamps of joined clips continue. Every stream of a clip moves by one offset, so
// a clip keeps the offset between its audio and its video, and that offset is the smallest
// that starts each of the clip's streams after the same stream's end so far (the last picture
// shown and decoded, the last audio frame heard). Within a clip the output follows the clip's
// own times.
// Microseconds throughout; no lock (one merge thread uses it).

#include <cstdint>

namespace util {

class TimestampAdder {
public:
    static constexpr int64_t kNone = INT64_MIN;

    virtual ~TimestampAdder() = default;

    // The next clip begins with these first times, in its own clock: the first video decoding
    // time and the first audio time (kNone for a stream the clip lacks).
    void beginClip(int64_t firstVideo_us, int64_t firstAudio_us);
    // Output time of a time of the current clip.
    int64_t adjust(int64_t ts) const;
    // Something written ends at end_us (output time).
    void noteVideoEnd(int64_t end_us);
    void noteAudioEnd(int64_t end_us);

private:
    int64_t m_offset = 0;
    int64_t m_videoEnd = 0;
    int64_t m_audioEnd = 0;
};

}  // namespace util
