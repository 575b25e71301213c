/*
 * Hands raw AVFrame pointers through a deque under one lock; here a frame leaves either to the
 * caller of pop() or through av_frame_free() in clear().
 */
#include "FramePtrQueue.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

FramePtrQueue::~FramePtrQueue() { clear(); }

int FramePtrQueue::push(AVFrame* frame) {
    comn::AutoLock guard(lock_);
    queue_.push_back(frame);
    return static_cast<int>(queue_.size());
}

AVFrame* FramePtrQueue::pop() {
    comn::AutoLock guard(lock_);
    if (queue_.empty()) {
        return nullptr;
    }
    AVFrame* frame = queue_.front();
    queue_.pop_front();
    return frame;
}

int FramePtrQueue::size() const {
    comn::AutoLock guard(lock_);
    return static_cast<int>(queue_.size());
}

void FramePtrQueue::clear() {
    comn::AutoLock guard(lock_);
    while (!queue_.empty()) {
        AVFrame* frame = queue_.front();
        queue_.pop_front();
        // The pointer is off the queue before its frame is freed, and av_frame_free() nulls only
        // this local copy.
        av_frame_free(&frame);
    }
}

}  // namespace av
