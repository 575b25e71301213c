#pragma once

// The encoded recorder's thread: takes the queued pictures oldest first and feeds each one to
// the encoder, which calls the recorder back with the encoded packets on this thread. The
// pictures are given times that only grow (RecordTimeline), so a seek does not end the file.
//
// Threading: push and droppedFrames come from any thread (the player's decoder thread);
// setEncoder, clear, start and stop from the recorder's owner while the thread is not running
// (setEncoder, clear) or around it (start, stop). The queue is the only shared structure; it
// carries its own lock. stop frees what is still queued; a frame being encoded at that moment
// is finished first.

#include <atomic>
#include <memory>

#include "EncoderLibrary.h"
#include "Event.h"
#include "RecordFrameQueue.h"
#include "RecordTimeline.h"
#include "Thread.h"

struct AVFrame;

namespace av {

class OsdRecordThread : public comn::Thread {
public:
    // Frames queued at most; beyond it the oldest go. Two seconds of 30 fps video: enough to
    // ride out a stall of the encoder, bounded however long it falls behind.
    static constexpr int kMaxQueuedFrames = 60;

    OsdRecordThread();
    ~OsdRecordThread() override;

    // The encoder to feed and the handle; before start. The recording's time starts anew.
    void setEncoder(std::shared_ptr<EncoderLibrary> library, int handle);

    // Queues a new reference to the picture (no pixel is copied). False when the reference
    // cannot be made.
    bool push(const AVFrame& frame);
    // Frees every queued frame and sets the dropped count back to 0.
    void clear();
    int queued() const { return m_queue.size(); }
    // Frames dropped because the queue was full, since the last clear.
    int droppedFrames() const { return m_dropped.load(); }

    // The record handed to the encoder for a picture: planes and strides laid over the
    // frame's own (not copied).
    static MFrame makeRecord(const AVFrame& frame);

protected:
    int run() override;
    void doStop() override;

private:
    RecordFrameQueue m_queue;
    comn::Event m_wake{false};
    std::atomic<int> m_dropped{0};

    // Set before start, then the thread's own.
    std::shared_ptr<EncoderLibrary> m_library;
    int m_handle = 0;
    RecordTimeline m_timeline;
};

}  // namespace av
