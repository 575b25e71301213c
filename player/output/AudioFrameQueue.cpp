/*
 * Drops from the front and measures under the base queue's lock_, so that an answer matches the
 * queue at one moment. dropFrontLocked() does the freeing and needs a queue that is not empty.
 */
#include "AudioFrameQueue.h"

#include "FrameTime.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

AVFrame* AudioFrameQueue::pop(int* left) {
    comn::AutoLock guard(lock_);
    // The inner pop() takes lock_ again, so the lock must let its owner re-enter.
    AVFrame* frame = pop();
    if (left) *left = static_cast<int>(queue_.size());
    return frame;
}

int AudioFrameQueue::dropTo(int n) {
    comn::AutoLock guard(lock_);
    int dropped = 0;
    for (; static_cast<int>(queue_.size()) > n; ++dropped) dropFrontLocked();
    return dropped;
}

int AudioFrameQueue::dropUntil(int64_t pts_us) {
    comn::AutoLock guard(lock_);
    int dropped = 0;
    // A frame timed AV_NOPTS_VALUE, the lowest int64, is at or before any pts and goes too.
    for (; !queue_.empty() && FrameTime::of(queue_.front()) <= pts_us; ++dropped) dropFrontLocked();
    return dropped;
}

int64_t AudioFrameQueue::duration_us() const {
    comn::AutoLock guard(lock_);
    if (queue_.size() < 2) return 0;
    const AVFrame* oldest = queue_.front();
    if (oldest->nb_samples > 0 && oldest->sample_rate > 0) {
        // Ten frames of 1024 samples at 48000 Hz make 213333 us.
        return static_cast<int64_t>(queue_.size()) * oldest->nb_samples * 1000000 / oldest->sample_rate;
    }
    const int64_t first = FrameTime::of(oldest);
    const int64_t last = FrameTime::of(queue_.back());
    if (first == AV_NOPTS_VALUE || last == AV_NOPTS_VALUE) return 0;
    return last - first;
}

void AudioFrameQueue::dropFrontLocked() {
    AVFrame* frame = queue_.front();
    queue_.pop_front();
    av_frame_free(&frame);
}

}  // namespace av
