#pragma once

#include <cstdint>

#include "FramePtrQueue.h"

struct AVFrame;

namespace av {

// The audio device's queue of decoded frames, oldest first: an owning frame queue that can also
// drop from the front and measure what it holds. Any thread may push, drop or clear while the
// audio thread pops; each operation holds the queue's lock for its whole (short) duration and
// never calls out.
class AudioFrameQueue : public FramePtrQueue {
public:
    using FramePtrQueue::pop;

    // The oldest frame (now the caller's), or null; `left` receives the count that remains.
    AVFrame* pop(int* left);

    // Frees the oldest frames while more than n remain; answers how many.
    int dropTo(int n);

    // Frees frames from the oldest on while their timestamp (FrameTime) is at or before pts_us;
    // answers how many.
    int dropUntil(int64_t pts_us);

    // Queued duration in microseconds: every frame counted as long as the oldest, or the span of
    // timestamps when the oldest carries no samples; 0 with fewer than 2 frames.
    int64_t duration_us() const;

private:
    // Frees the oldest frame; lock_ held.
    void dropFrontLocked();
};

}  // namespace av
