#pragma once

// The encoded recorder's frame queue: owned frames, oldest first, with a bound. When the
// encoder falls behind the decoder (a slow machine, large pictures) the oldest frames go, so
// the queue never holds more than its limit.
//
// Threading: as FramePtrQueue: every operation is locked and safe from any thread.

#include "FramePtrQueue.h"

namespace av {

class RecordFrameQueue : public FramePtrQueue {
public:
    // Takes ownership of frame; then frees the oldest frames until at most `limit` are queued.
    // Returns how many were freed.
    int pushDroppingOldest(AVFrame* frame, int limit);
};

}  // namespace av
