/*
 * Appends a frame and trims the queue's front under one lock hold.
 */
#include "RecordFrameQueue.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

int RecordFrameQueue::pushDroppingOldest(AVFrame* frame, int limit) {
    comn::AutoLock guard(lock_);
    queue_.push_back(frame);
    int dropped = 0;
    // With a negative limit only the empty check ends the loop, once the new frame is freed too.
    while (static_cast<int>(queue_.size()) > limit && !queue_.empty()) {
        AVFrame* oldest = queue_.front();
        queue_.pop_front();
        av_frame_free(&oldest);
        ++dropped;
    }
    return dropped;
}

}  // namespace av
