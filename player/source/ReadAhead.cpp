/*
 * Runs a reader thread that fills a queue from an origin, while one consumer takes packets out and
 * steers the thread through flags. Both sides share one mutex and one condition variable: each
 * change of state is made under the lock and then announced, and every sleeper checks its own
 * condition again. The reader marks itself busy before it unlocks to call the origin, which is how
 * a hold knows when the origin is free. A seek therefore has to run as hold, reset of the origin,
 * then release.
 */
#include "ReadAhead.h"

#include <chrono>

#include "ResultCodes.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace av {

namespace {

constexpr int kReadAgain = -result::kTryAgain;

}  // namespace

ReadAhead::ReadAhead(ReadAheadOrigin& origin) : origin_(origin) {}

ReadAhead::~ReadAhead() { stop(); }

bool ReadAhead::start(WhilePaused whilePaused) {
    // An earlier reader must be gone before its mode and playing flag are replaced.
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        playing_ = false;
        whilePaused_ = whilePaused;
    }
    return comn::Thread::start();
}

void ReadAhead::stop() {
    // The thread is ended before the lock is taken, since run needs the lock to come back from the
    // origin and leave its loop.
    comn::Thread::stop();
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing reads any more: the origin's own calls (its close) go uncut.
    cut_ = false;
    dropQueued();
    end_ = 0;
    consumerWaiting_ = false;
    held_ = false;
    awaitingStart_ = false;
    requests_.clear();
    stall_.reset();
}

void ReadAhead::doStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag reaches a read in progress through the origin's interrupt callback; the
    // notification reaches a thread asleep on changed_.
    cut_ = true;
    changed_.notify_all();
}

int ReadAhead::pop(AVPacket& out, const std::function<bool()>& giveWay) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            ffmpeg::AVPacketPtr packet = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= static_cast<size_t>(packet->size);
            consumerWaiting_ = false;
            changed_.notify_all();
            lock.unlock();
            // Moving a reference overwrites the target without freeing it, so what the caller's
            // packet still holds is released first.
            av_packet_unref(&out);
            av_packet_move_ref(&out, packet.get());
            return result::kOk;
        }
        if (end_ != 0) {
            consumerWaiting_ = false;
            return end_;
        }
        if (!isRunning() || getExitFlag()) {
            consumerWaiting_ = false;
            return AVERROR_EXIT;
        }
        // In Rest mode this flag is what makes readWanted true while paused, so the reader has to
        // be woken to see it.
        if (!consumerWaiting_) {
            consumerWaiting_ = true;
            changed_.notify_all();
        }
        lock.unlock();
        const bool give = giveWay && giveWay();
        lock.lock();
        // The queue is looked at again because the lock was open during giveWay; a packet that
        // came meanwhile is delivered instead of giving way.
        if (give && queue_.empty()) {
            // What the reader is reading now stays for the next pop.
            consumerWaiting_ = false;
            return kReadAgain;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(kGiveWayPoll_ms),
                          [this] { return !queue_.empty() || end_ != 0 || getExitFlag(); });
    }
}

void ReadAhead::setPlaying(bool playing) {
    std::lock_guard<std::mutex> lock(mutex_);
    playing_ = playing;
    changed_.notify_all();
}

void ReadAhead::askOrigin(OriginRequest request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
}

void ReadAhead::hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    // The second wait has no limit: hold returns only once the origin's call has returned, so the
    // origin must heed cutRequested to be cut short.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kHoldGrace_ms), [this] { return !busy_; })) {
        cut_ = true;
        changed_.wait(lock, [this] { return !busy_; });
    }
    // The holder's own use of the origin must not be cut.
    cut_ = getExitFlag();
    // The holder resets the origin: what it waited for before says nothing of what comes.
    stall_.reset();
}

void ReadAhead::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropQueued();
    end_ = 0;
    awaitingStart_ = false;
    held_ = false;
    changed_.notify_all();
}

bool ReadAhead::readWanted() const {
    if (end_ != 0) {
        return false;
    }
    if (playing_) {
        // The bounds are tested before a read, so the last packet may pass them: with 15 MiB
        // queued a 2 MiB packet still comes in, and reading then rests until pops bring the total
        // below 16 MiB.
        return queue_.size() < kMaxPackets && queuedBytes_ < kMaxBytes;
    }
    if (whilePaused_ != WhilePaused::Rest) {
        return true;
    }
    return consumerWaiting_ && queue_.empty();
}

void ReadAhead::dropQueued() {
    queue_.clear();
    queuedBytes_ = 0;
}

bool ReadAhead::startsPlaying(const AVPacket& packet) const {
    if (whilePaused_ == WhilePaused::KeepNewest) {
        return true;
    }
    return packet.stream_index == 0 && (packet.flags & AV_PKT_FLAG_KEY) != 0;
}

// While paused, a non-key packet that meets 256 queued ones empties the queue and is dropped
// itself, as are its followers up to the next video key frame, since they could not be decoded
// without what was lost. That wait for a start goes on even if play comes first.
void ReadAhead::keep(ffmpeg::AVPacketPtr packet) {
    if (whilePaused_ != WhilePaused::Rest) {
        const bool start = startsPlaying(*packet);
        if (start) {
            awaitingStart_ = false;
        }
        if (!playing_) {
            // Whatever came before a new start is stale by the time play comes.
            if (start) {
                dropQueued();
            } else if (queue_.size() >= kMaxPackets || queuedBytes_ >= kMaxBytes) {
                dropQueued();
                awaitingStart_ = true;
            }
        }
        if (awaitingStart_) {
            return;
        }
    }
    queuedBytes_ += static_cast<size_t>(packet->size);
    queue_.push_back(std::move(packet));
}

int ReadAhead::run() {
    ffmpeg::AVPacketPtr packet;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!getExitFlag()) {
        // The hold is tested before the requests, so a pause or resume asked during a hold is
        // carried out after release.
        if (held_) {
            changed_.wait(lock);
            continue;
        }
        if (!requests_.empty()) {
            const OriginRequest request = requests_.front();
            requests_.pop_front();
            busy_ = true;
            stall_.begin(av_gettime_relative());
            lock.unlock();
            if (request == OriginRequest::Pause) {
                origin_.pauseOrigin();
            } else {
                origin_.resumeOrigin();
            }
            lock.lock();
            // An answer to a request is no data: a peer that answers and sends nothing ends.
            stall_.end(av_gettime_relative(), false);
            busy_ = false;
            changed_.notify_all();
            continue;
        }
        if (!readWanted()) {
            changed_.wait(lock);
            continue;
        }
        // The packet is kept across rounds and allocated anew only after keep has taken it; a cut
        // or empty read uses the same one again.
        if (!packet) {
            packet = ffmpeg::Util::newPacket();
            if (!packet) {
                // A failed allocation ends the reading like an origin error: pop reports it once
                // the queue is empty, and readWanted stays false until release.
                end_ = AVERROR(ENOMEM);
                changed_.notify_all();
                continue;
            }
        }
        busy_ = true;
        stall_.begin(av_gettime_relative());
        lock.unlock();
        const int rc = origin_.readNext(*packet);
        const int64_t done_us = av_gettime_relative();
        lock.lock();
        busy_ = false;
        // Only a packet or a skipped one counts as data; an error or a cut read lets the silence
        // grow.
        stall_.end(done_us, !cut_ && (rc == result::kOk || rc == kReadAgain));
        if (cut_) {
            // A cut read's answer says nothing about the stream; a hold or the stop follows.
            av_packet_unref(packet.get());
        } else if (rc == result::kOk) {
            keep(std::move(packet));
        } else if (rc != kReadAgain) {
            end_ = rc;
        }
        changed_.notify_all();
    }
    return 0;
}

}  // namespace av
