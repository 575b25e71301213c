#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "FfmpegUtil.h"
#include "Thread.h"

struct AVPacket;

namespace av {

// What a ReadAhead reads from: a demuxer. Its operations run on the reader's thread, or on
// the thread that holds the reader (ReadAhead::hold), never on two threads at once.
class ReadAheadOrigin {
public:
    virtual ~ReadAheadOrigin() = default;
    // One read: 0 with a packet to queue; -11 when data came but nothing to queue (a packet
    // of a stream nobody wants); any other answer ends the reading (AVERROR_EOF, an error).
    virtual int readNext(AVPacket& packet) = 0;
    // The origin is asked to stop sending, or to send again (a network stream's pause and play).
    virtual void pauseOrigin() = 0;
    virtual void resumeOrigin() = 0;
};

// Reads an origin on a thread of its own into a small bounded queue, so that the consumer (the
// player's command thread) never waits on the network: a consumer that has a command to run
// gives up its wait, and the read goes on and keeps what it receives for the next pop. Reads
// are cut only to stop the reader or to hold it for a seek, after which the origin is reset.
//
// Reading ahead runs while playing; otherwise the reader reads only while a pop waits and the
// queue is empty (a step while paused), so a paused origin is never read.
// The origin's pause and resume requests are carried out by the reader between reads, in the
// order asked.
//
// Threads: start, stop, pop, setPlaying, askOrigin, hold and release come from one consumer
// thread; cutRequested and silence_us are for the origin's interrupt callback, on whichever
// thread runs the origin. One lock (mutex_) guards the queue and every request; the origin is
// never called with it held.
class ReadAhead : private comn::Thread {
public:
    // Bounds of the queue: whichever is reached first stops the reading ahead.
    static constexpr size_t kMaxPackets = 256;  // a few seconds of video with its audio
    static constexpr size_t kMaxBytes = 16 * 1024 * 1024;
    // How often a waiting pop asks whether it should give way.
    static constexpr int kGiveWayPoll_ms = 10;
    // How long a hold lets a read in progress finish before cutting it: a stream that flows
    // delivers well within this, so only a waiting read is cut.
    static constexpr int kHoldGrace_ms = 100;

    enum class OriginRequest { Pause, Resume };

    explicit ReadAhead(ReadAheadOrigin& origin);
    ~ReadAhead() override;

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts the reader, not playing, with an empty queue. False when no thread can start.
    bool start();
    // Cuts a read in progress and ends the reader; the queue is emptied.
    void stop();

    // 0 with the oldest packet moved into out; once the queue is empty the origin's end or error
    // (for every later pop too, until release); -11 when giveWay answers true while the queue
    // is empty; AVERROR_EXIT when the reader is not running. giveWay is called without the lock.
    int pop(AVPacket& out, const std::function<bool()>& giveWay);

    // Reading ahead on or off.
    void setPlaying(bool playing);
    void askOrigin(OriginRequest request);

    // Takes the reader out of the origin for the caller: waits for an operation in progress,
    // cutting a read after kHoldGrace_ms, and keeps the reader out until release().
    void hold();
    // Drops every queued packet and the origin's end, and lets the reader read on.
    void release();

    // For the origin's interrupt callback: whether the read in progress is to be cut.
    bool cutRequested() const { return cut_.load(); }
    // How long the reads in progress have gone without data (microseconds on FFmpeg's relative
    // clock, now_us); 0 when no read is in progress. Waiting while paused, held or full does
    // not count.
    int64_t silence_us(int64_t now_us) const;

private:
    int run() override;
    void doStop() override;
    // Whether the reader should read now; mutex_ held.
    bool readWanted() const;

    ReadAheadOrigin& origin_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::deque<ffmpeg::AVPacketPtr> queue_;
    size_t queuedBytes_ = 0;
    int end_ = 0;  // the origin's last answer once it ended the reading; 0 while it reads on
    bool playing_ = false;
    bool consumerWaiting_ = false;
    bool held_ = false;
    bool busy_ = false;  // the reader is inside the origin
    std::deque<OriginRequest> requests_;

    std::atomic<bool> cut_{false};
    // When the current run of reads last got data or began; 0 outside a read.
    std::atomic<int64_t> readingSince_us_{0};
};

}  // namespace av
