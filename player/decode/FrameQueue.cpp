/*
 * Keeps shared owners of pictures in a deque, with each operation under lock_. A picture that
 * leaves the queue lives on for as long as somebody else holds an owner.
 */
#include "FrameQueue.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

FrameQueue::~FrameQueue() { clear(); }

int FrameQueue::push(const std::shared_ptr<AVFrame>& frame) {
    comn::AutoLock guard(lock_);
    queue_.push_back(frame);
    return static_cast<int>(queue_.size());
}

std::shared_ptr<AVFrame> FrameQueue::pop() {
    comn::AutoLock guard(lock_);
    if (queue_.empty()) {
        return {};
    }
    // Moving hands over the queue's own reference instead of adding one.
    std::shared_ptr<AVFrame> frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
}

std::shared_ptr<AVFrame> FrameQueue::front() const {
    comn::AutoLock guard(lock_);
    // A copy of the owner, so the picture survives a clear() or trim() on another thread.
    return queue_.empty() ? nullptr : queue_.front();
}

int FrameQueue::size() const {
    comn::AutoLock guard(lock_);
    return static_cast<int>(queue_.size());
}

void FrameQueue::clear() {
    comn::AutoLock guard(lock_);
    while (!queue_.empty()) {
        queue_.pop_front();
    }
}

int FrameQueue::trim(int maxCount) {
    comn::AutoLock guard(lock_);
    int removed = 0;
    // With five queued and maxCount 3, two go; the empty test ends the loop for a negative
    // maxCount.
    while (static_cast<int>(queue_.size()) > maxCount && !queue_.empty()) {
        queue_.pop_front();
        ++removed;
    }
    return removed;
}

}  // namespace av
