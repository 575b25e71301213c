#pragma once

#include <deque>

#include "CriticalSection.h"

struct AVFrame;

namespace av {

// First-in-first-out queue of raw frames that the queue owns while they are in it.
// Whoever pops a frame owns it and frees it with av_frame_free. Destruction and clear
// free what is left (with the lock held).
class FramePtrQueue {
public:
    FramePtrQueue() = default;
    ~FramePtrQueue();

    FramePtrQueue(const FramePtrQueue&) = delete;
    FramePtrQueue& operator=(const FramePtrQueue&) = delete;

    // Takes ownership of frame; returns the size after the push.
    int push(AVFrame* frame);

    // The oldest frame, now owned by the caller; null when nothing is queued.
    AVFrame* pop();

    int size() const;

    // Frees every queued frame, oldest first.
    void clear();

protected:
    // For queues that look into their frames (the audio device's); lock_ guards queue_.
    std::deque<AVFrame*> queue_;
    mutable comn::CriticalSection lock_;
};

}  // namespace av
