/*
 * Records what a recorder asks of its store, channels and encoder, and lets a test hold and wait
 * for encoder input. Store, channel and encoder calls append text lines to one CallLog, while
 * formats, packet times and frames are kept as data behind each fake's own mutex. Encoder input
 * turns a frame into a small packet and hands it to the registered callback on the calling thread.
 * Some fakes log while holding their own mutex; the log calls nothing back, so that lock order
 * cannot form a cycle.
 */
#include "RecorderFakes.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace recordertest {
namespace {

// Long enough for a loaded machine; the waits end as soon as what they wait for happens.
constexpr std::chrono::seconds kWaitLimit(60);

// Building a std::string from a null pointer is undefined, so null gets a readable form of its
// own.
std::string text(const char* s) { return s ? s : "(null)"; }

}  // namespace

void CallLog::add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> CallLog::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// The comparison is anchored at the start: "close" also finds "closeChannel cam", but
// "setFileFormat" does not find "channel.setFileFormat 1". A call shorter than the prefix simply
// does not match.
std::vector<std::string> CallLog::matching(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& call : calls_) {
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
}

// Needed where one call's text begins another's, such as "ME_Close 1" and "ME_Close 12".
int CallLog::countExact(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& c : calls_) n += c == call ? 1 : 0;
    return n;
}

void CallLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// --- FakeChannel

bool FakeChannel::startRecord(const MFormat* format) {
    StartedFormat started;
    started.flat = *format;
    if (format->vprop && format->vpropSize > 0) {
        // Copied by length because the bytes may contain zeros, which would end a C string early.
        started.vprop.assign(reinterpret_cast<const char*>(format->vprop), static_cast<size_t>(format->vpropSize));
    }
    // The copied pointers still refer to the caller's memory, which may be gone when a test reads
    // the record. Sizes stay as given.
    started.flat.vprop = nullptr;
    started.flat.config = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        starts_.push_back(started);
    }
    log_.add("channel.startRecord " + name_);
    return true;
}

bool FakeChannel::setFileNamePattern(const char* pattern) {
    log_.add("channel.setFileNamePattern " + text(pattern));
    return true;
}

bool FakeChannel::setDirPattern(const char* pattern) {
    log_.add("channel.setDirPattern " + text(pattern));
    return true;
}

int FakeChannel::writePacket(const MPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Packets leave only their time here and no line in the call log.
    packetPts_.push_back(packet->pts);
    return 0;
}

void FakeChannel::setPreferredDir(const char* dir) { log_.add("channel.setPreferredDir " + text(dir)); }

std::vector<StartedFormat> FakeChannel::starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

std::vector<int64_t> FakeChannel::packetPts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packetPts_;
}

// --- FakeStore

bool FakeStore::open(const char* dbPath) {
    log_.add("open " + text(dbPath));
    open_ = true;
    return true;
}

void FakeStore::close() {
    log_.add("close");
    open_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the unique_ptr leaves the channel at its address, so last_ and pointers held by a
    // test stay valid until the store is destroyed.
    for (auto& entry : channels_) closed_.push_back(std::move(entry.second));
    channels_.clear();
}

av::DorvaneChannel* FakeStore::openChannel(const char* name) {
    log_.add("openChannel " + text(name));
    // The attempt is already logged, so a refused open still shows up in the log.
    if (refuseChannels || !name || !*name) return nullptr;
    auto channel = std::make_unique<FakeChannel>(log_, name);
    FakeChannel* raw = channel.get();
    std::lock_guard<std::mutex> lock(mutex_);
    channels_[raw] = std::move(channel);
    last_ = raw;
    return raw;
}

void FakeStore::closeChannel(av::DorvaneChannel* channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer is only looked up, not dereferenced, so a channel closed before, or swept up by
    // close(), is logged as unknown and otherwise ignored.
    auto it = channels_.find(channel);
    if (it == channels_.end()) {
        log_.add("closeChannel unknown");
        return;
    }
    log_.add("closeChannel " + std::string(it->second->getName()));
    // Ownership must move out before the erase, which would otherwise destroy the channel.
    closed_.push_back(std::move(it->second));
    channels_.erase(it);
}

bool FakeStore::setRecordDir(const char* path, float percent) {
    char share[16];
    // Two decimals give the log a fixed text to match: 0.5 becomes "0.50".
    std::snprintf(share, sizeof share, "%.2f", static_cast<double>(percent));
    log_.add("setRecordDir " + text(path) + " " + share);
    return true;
}

void FakeStore::setFileNamePattern(const char* pattern) { log_.add("setFileNamePattern " + text(pattern)); }

int FakeStore::openChannels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(channels_.size());
}

FakeChannel* FakeStore::lastChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// --- FakeEncoder

int FakeEncoder::open(int width, int height, int pixelFormat, int fps, int channels, int sampleRate,
                      int sampleBits) {
    char call[128];
    std::snprintf(call, sizeof call, "ME_Open %d %d %d %d %d %d %d", width, height, pixelFormat, fps, channels,
                  sampleRate, sampleBits);
    log_.add(call);
    // Zero is the failure answer and uses up no handle: 321x240 is refused for its odd width, and
    // the next good open still gets the next number.
    if (width < 1 || height < 1 || width % 2 != 0 || height % 2 != 0 || fps < 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    return nextHandle_++;
}

int FakeEncoder::setVideoBitrate(int handle, int bitrate) {
    log_.add("ME_SetVideoBitrate " + std::to_string(handle) + " " + std::to_string(bitrate));
    return 0;
}

int FakeEncoder::setGop(int handle, int gop) {
    log_.add("ME_SetGop " + std::to_string(handle) + " " + std::to_string(gop));
    return 0;
}

int FakeEncoder::setH264Params(int handle, const ME_H264Params& params) {
    char call[160];
    std::snprintf(call, sizeof call, "ME_SetH264Params %d %s %s %d %d %d", handle, text(params.preset).c_str(),
                  text(params.tune).c_str(), params.threads, params.intraRefresh, params.profile);
    log_.add(call);
    return 0;
}

std::string FakeEncoder::getH264Prop(int handle) {
    log_.add("ME_GetH264Prop " + std::to_string(handle));
    return prop;
}

int FakeEncoder::setPacketCallback(int handle, ME_PacketCallback callback, void* user) {
    log_.add("ME_SetPacketCallback " + std::to_string(handle));
    // There is one callback slot for all handles, so the latest registration replaces the earlier
    // one.
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    user_ = user;
    return 0;
}

int FakeEncoder::input(int handle, MFrame& frame) {
    ME_PacketCallback callback = nullptr;
    void* user = nullptr;
    size_t index = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait gives up the mutex, so release() and inputs() can run meanwhile. held_ is set
        // before the notify so that waitBlocked() sees it on waking. A held frame is not yet in
        // inputs_.
        if (blocking_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !blocking_; });
            held_ = false;
        }
        // Taken before the push, so the first input has index 0 and gets the key flag, as do 30
        // and 60.
        index = inputs_.size();
        inputs_.push_back(frame);
        // Copied under the lock but called after it is released, so a callback may use this fake
        // without deadlocking.
        callback = callback_;
        user = user_;
        // Waiters wake before the callback has run, so waitInputs() proves that the frame arrived,
        // not that its packet was delivered.
        changed_.notify_all();
    }
    static const uint8_t payload[] = {0, 0, 0, 1, 0x65, 0x88};
    // The packet lives on this stack frame, so a callback that needs it later must copy it.
    MPacket packet;
    std::memset(&packet, 0, sizeof packet);
    packet.data = payload;
    packet.size = sizeof payload;
    packet.pts = frame.pts;
    packet.flags = index % 30 == 0 ? 1 : 0;
    if (callback) callback(handle, &packet, user);
    return 0;
}

void FakeEncoder::block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocking_ = true;
}

// Call this before release(), since held_ drops once the input goes on. False means nothing was
// held within the time limit.
bool FakeEncoder::waitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [this] { return held_; });
}

void FakeEncoder::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocking_ = false;
    changed_.notify_all();
}

std::vector<MFrame> FakeEncoder::inputs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputs_;
}

// Inputs are never removed, so count is a total since construction, not a number of new frames.
bool FakeEncoder::waitInputs(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return inputs_.size() >= count; });
}

}  // namespace recordertest
