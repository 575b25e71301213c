#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

struct AVFrame;

namespace av {

// The audio device's queue of decoded frames, oldest first. The queue owns every frame in it;
// whoever pops one owns it. Any thread may push, drop or clear while the audio thread pops; each
// operation holds the queue's own lock for its whole (short) duration and never calls out.
class AudioFrameQueue {
public:
    AudioFrameQueue() = default;
    ~AudioFrameQueue();

    AudioFrameQueue(const AudioFrameQueue&) = delete;
    AudioFrameQueue& operator=(const AudioFrameQueue&) = delete;

    // Takes ownership; answers the size after the push.
    int push(AVFrame* frame);

    // The oldest frame (now the caller's), or null; `left` receives the count that remains.
    AVFrame* pop(int* left = nullptr);

    int size() const;

    // Frees every queued frame.
    void clear();

    // Frees the oldest frames while more than n remain; answers how many.
    int dropTo(int n);

    // Frees frames from the oldest on while their timestamp (FrameTime) is at or before pts_us;
    // answers how many.
    int dropUntil(int64_t pts_us);

    // Queued duration in microseconds: every frame counted as long as the oldest, or the span of
    // timestamps when the oldest carries no samples; 0 with fewer than 2 frames.
    int64_t duration_us() const;

private:
    mutable std::mutex lock_;
    std::deque<AVFrame*> frames_;
};

}  // namespace av
