#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "FfmpegUtil.h"
#include "StallClock.h"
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
// Reading ahead runs while playing. While not playing, an origin that can rest (a file, or a
// stream whose origin pauses or sends only what is asked for) is read only while a pop waits and
// the queue is empty (a step while paused). An origin that sends whatever we do (datagrams pushed
// at us) is read on, or its data would pile up below us and overrun or come stale at play; of
// what it sends only what playing can start from is kept: the packets from the newest video
// key frame on.
// The origin's pause and resume requests are carried out by the reader between reads, in the
// order asked. The reads and the requests share one stall clock (StallClock).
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

    // What the reader does while not playing.
    enum class WhilePaused {
        Rest,              // reads only for a waiting pop
        KeepFromKeyFrame,  // reads on, keeping the packets from the newest video key frame on
        KeepNewest,        // reads on, keeping the newest packet (media without video)
    };

    explicit ReadAhead(ReadAheadOrigin& origin);
    ~ReadAhead() override;

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts the reader, not playing, with an empty queue. False when no thread can start.
    bool start(WhilePaused whilePaused = WhilePaused::Rest);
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
    // How long the origin has gone without data while being read or asked (microseconds on
    // FFmpeg's relative clock, now_us), the call in progress included. Waiting while paused or
    // full does not count; a hold starts the count afresh.
    int64_t silence_us(int64_t now_us) const { return stall_.silence_us(now_us); }

private:
    int run() override;
    void doStop() override;
    // Whether the reader should read now; mutex_ held.
    bool readWanted() const;
    // Queues a packet read, or drops it when it cannot start playing; mutex_ held.
    void keep(ffmpeg::AVPacketPtr packet);
    void dropQueued();
    // Whether playing can start at packet (not cut from what came before it).
    bool startsPlaying(const AVPacket& packet) const;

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
    WhilePaused whilePaused_ = WhilePaused::Rest;
    // Packets read on while not playing overflowed the queue: what follows is dropped until
    // playing can start again.
    bool awaitingStart_ = false;

    std::atomic<bool> cut_{false};
    StallClock stall_;
};

}  // namespace av
