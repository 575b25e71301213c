/*
 * Passes decoded audio frames from the threads that push them to the one that pops them, first in,
 * first out. A frame belongs to the deque from push until pop hands it over; frames that are not
 * popped are freed from the oldest end.
 */
#include "AudioFrameQueue.h"

#include "FrameTime.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

AudioFrameQueue::~AudioFrameQueue() {
    clear();
}

int AudioFrameQueue::push(AVFrame* frame) {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.push_back(frame);
    return static_cast<int>(frames_.size());
}

AVFrame* AudioFrameQueue::pop(int* left) {
    std::lock_guard<std::mutex> guard(lock_);
    AVFrame* frame = nullptr;
    if (!frames_.empty()) {
        frame = frames_.front();
        frames_.pop_front();
    }
    if (left) *left = static_cast<int>(frames_.size());
    return frame;
}

int AudioFrameQueue::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(frames_.size());
}

void AudioFrameQueue::clear() {
    // Takes no lock here: dropTo does, and a std::mutex must not be locked twice by one thread.
    dropTo(0);
}

int AudioFrameQueue::dropTo(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    int dropped = 0;
    while (static_cast<int>(frames_.size()) > n) {
        AVFrame* frame = frames_.front();
        frames_.pop_front();
        av_frame_free(&frame);
        ++dropped;
    }
    return dropped;
}

int AudioFrameQueue::dropUntil(int64_t pts_us) {
    std::lock_guard<std::mutex> guard(lock_);
    int dropped = 0;
    // A frame without a time (AV_NOPTS_VALUE, the smallest int64) compares as earlier and is
    // dropped too.
    while (!frames_.empty() && FrameTime::of(frames_.front()) <= pts_us) {
        AVFrame* frame = frames_.front();
        frames_.pop_front();
        av_frame_free(&frame);
        ++dropped;
    }
    return dropped;
}

int64_t AudioFrameQueue::duration_us() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (frames_.size() < 2) return 0;
    const AVFrame* oldest = frames_.front();
    if (oldest->nb_samples > 0 && oldest->sample_rate > 0) {
        // Multiplies before dividing to keep precision: 10 frames of 1024 samples at 48000 Hz give
        // 213333.
        return static_cast<int64_t>(frames_.size()) * oldest->nb_samples * 1000000 / oldest->sample_rate;
    }
    const int64_t first = FrameTime::of(oldest);
    const int64_t last = FrameTime::of(frames_.back());
    if (first == AV_NOPTS_VALUE || last == AV_NOPTS_VALUE) return 0;
    return last - first;
}

}  // namespace av
