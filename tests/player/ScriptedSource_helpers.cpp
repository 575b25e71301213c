/*
 * Implements the scripted source and the recorders that stand on either side of the player under
 * test. A ScriptedSource keeps little state of its own and passes open, read, seek, close and
 * interrupt to the shared Script, whose progress is guarded by one mutex and announced by one
 * condition variable. The player's calls move the script on and wake the test, while the test's
 * calls release a close that the script holds up. Waits recheck the stored data, so what happened
 * before them also counts.
 */
#include "ScriptedSource.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "SorvanCore.h"

namespace playertest {

// Appends to the items already there. The key count restarts with each call: i = 0, 25, 50 are key
// frames, so with the defaults the second key falls at 1040000 us.
void Script::addVideoPackets(int n, int64_t first_us, int64_t step_us) {
    for (int i = 0; i < n; ++i) {
        ScriptItem item;
        item.streamIndex = 0;
        item.pts_us = first_us + i * step_us;
        item.flags = (i % 25 == 0) ? AV_PKT_FLAG_KEY : 0;
        items.push_back(item);
    }
}

void Script::blockClose() {
    std::lock_guard<std::mutex> lock(mutex_);
    closeBlocked_ = true;
}

void Script::releaseClose() {
    std::lock_guard<std::mutex> lock(mutex_);
    closeBlocked_ = false;
    changed_.notify_all();
}

std::string Script::lastUrl() {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
}

std::string Script::lastParams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_;
}

int64_t Script::lastSeek() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seek_;
}

bool Script::waitCloseEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    // closeEntered_ is never cleared, so this reports any close since the script was made.
    return changed_.wait_for(lock, kWaitLimit, [this] { return closeEntered_; });
}

bool Script::waitReads(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return reads_ >= count; });
}

int Script::nextRead(AVPacket& packet) {
    ScriptItem item;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the end check, so reads that yield no packet also satisfy waitReads.
        ++reads_;
        changed_.notify_all();
        if (cursor_ >= items.size()) {
            // The cursor stays put, so each further read answers the same until the cursor is
            // moved back.
            return endResult;
        }
        // An item that carries an error is used up too; the next read goes on to the one after it.
        item = items[cursor_++];
    }
    if (item.result != 0) {
        return item.result;
    }
    if (av_new_packet(&packet, static_cast<int>(item.data.size())) != 0) {
        return AVERROR(ENOMEM);
    }
    std::memcpy(packet.data, item.data.data(), item.data.size());
    packet.stream_index = item.streamIndex;
    packet.pts = item.pts_us;
    packet.dts = item.dts_us != AV_NOPTS_VALUE ? item.dts_us : item.pts_us;
    packet.duration = 40000;
    packet.flags = item.flags;
    return 0;
}

void Script::noteOpen(const std::string& url, const std::string& params) {
    ++opens_;
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = url;
    params_ = params;
}

void Script::noteSeek(int64_t target) {
    std::lock_guard<std::mutex> lock(mutex_);
    seek_ = target;
    if (seekMoves) {
        // The scan expects items in rising pts order. With items at 40000, 80000 and 120000,
        // target 50000 stops at index 1, and target 200000 runs to 3, where the next read answers
        // endResult.
        cursor_ = 0;
        while (cursor_ < items.size() && items[cursor_].pts_us < target) {
            ++cursor_;
        }
    }
}

void Script::noteInterrupt() {
    ++interrupts_;
    std::lock_guard<std::mutex> lock(mutex_);
    // Never reset: after one interrupt a later stall passes straight through, though stallAt still
    // returns true.
    interrupted_ = true;
    changed_.notify_all();
}

bool Script::waitStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [this] { return stalled_; });
}

bool Script::stallAt(Stall where) {
    if (where != stall) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    stalled_ = true;
    changed_.notify_all();
    // No time limit here: only noteInterrupt lets the calling thread go on.
    changed_.wait(lock, [this] { return interrupted_; });
    return true;
}

void Script::enterClose() {
    std::unique_lock<std::mutex> lock(mutex_);
    closeEntered_ = true;
    changed_.notify_all();
    // Passes at once unless closes are blocked; then it waits without limit for releaseClose.
    changed_.wait(lock, [this] { return !closeBlocked_; });
}

void Script::resetCursor() {
    std::lock_guard<std::mutex> lock(mutex_);
    cursor_ = 0;
}

int ScriptedSource::open(const std::string& url, const std::string& params) {
    script_->noteOpen(url, params);
    // The URL is already recorded when the open hangs, and an interrupted open leaves open_
    // unchanged.
    if (script_->stallAt(Script::Stall::Open)) {
        return AVERROR_EXIT;
    }
    open_ = script_->openResult == 0;
    return script_->openResult;
}

void ScriptedSource::close() {
    script_->enterClose();
    open_ = false;
}

bool ScriptedSource::getFormat(av::MediaFormat& format) {
    format = script_->format;
    return true;
}

int ScriptedSource::seek(int64_t offset) {
    // A refused seek returns before noteSeek, so lastSeek and the cursor keep their values.
    if (script_->seekResult != 0) {
        return script_->seekResult;
    }
    script_->noteSeek(offset);
    return script_->stallAt(Script::Stall::Seek) ? AVERROR_EXIT : 0;
}

int ScriptedSource::read(AVPacket& packet) {
    // A read that hangs here never reaches nextRead and is not counted.
    if (script_->stallAt(Script::Stall::Read)) {
        return AVERROR_EXIT;
    }
    return script_->nextRead(packet);
}

av::MediaSource* ScriptedFactory::create(const std::string&, const std::string&) {
    if (refuse) {
        return nullptr;
    }
    ++created;
    return new ScriptedSource(script_);
}

void ScriptedFactory::destroy(av::MediaSource* source) {
    if (source != nullptr) {
        ++destroyed;
        delete source;
    }
}

ScopedSourceFactory::ScopedSourceFactory(std::shared_ptr<av::MediaSourceFactory> factory) {
    av::SorvanCore::setMediaSourceFactory(std::move(factory));
}

ScopedSourceFactory::~ScopedSourceFactory() {
    av::SorvanCore::setMediaSourceFactory(nullptr);
}

void EventRecorder::onMediaEvent(av::Sorvan* player, int type, int64_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(type);
    lastPlayer_ = player;
    changed_.notify_all();
}

std::vector<int> EventRecorder::events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Events from before the call count too, unless clear has removed them.
bool EventRecorder::waitFor(int type, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] {
        return std::count(events_.begin(), events_.end(), type) >= count;
    });
}

int EventRecorder::count(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), type));
}

void EventRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

void PacketRecorder::onMediaFormat(const MFormat* format) {
    std::lock_guard<std::mutex> lock(mutex_);
    format_ = *format;
    // The stored copy must not point to memory the recorder does not own.
    format_.vprop = nullptr;
    format_.config = nullptr;
    ++formats_;
}

void PacketRecorder::onMediaPacket(const MPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(PacketNote{packet->mediaIndex, packet->pts, packet->flags, packet->size});
    changed_.notify_all();
}

std::vector<PacketNote> PacketRecorder::packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

bool PacketRecorder::waitForPackets(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return packets_.size() >= count; });
}

MFormat PacketRecorder::lastFormat() {
    std::lock_guard<std::mutex> lock(mutex_);
    return format_;
}

int PacketRecorder::formats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return formats_;
}

}  // namespace playertest
