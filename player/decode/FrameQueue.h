#pragma once

#include <deque>
#include <memory>

#include "CriticalSection.h"

struct AVFrame;

namespace av {

// First-in-first-out queue of shared decoded pictures, from the video decoder to the
// video render's thread. It has no event: the consumer paces itself.
// Frames dropped by clear and trim are released with the lock held, so a frame's
// deleter must never call back into the queue.
class FrameQueue {
public:
    FrameQueue() = default;
    virtual ~FrameQueue();

    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Returns the size after the push.
    int push(const std::shared_ptr<AVFrame>& frame);

    // The oldest frame, or an empty owner when nothing is queued.
    std::shared_ptr<AVFrame> pop();

    // The oldest frame, left queued; an empty owner when nothing is queued.
    std::shared_ptr<AVFrame> front() const;

    int size() const;

    // Releases every frame, oldest first.
    void clear();

    // Drops the oldest frames while more than maxCount are queued; returns how many.
    int trim(int maxCount);

private:
    std::deque<std::shared_ptr<AVFrame>> queue_;
    mutable comn::CriticalSection lock_;
};

}  // namespace av
