/*
 * Hands packets from producers to a sleeping consumer by pairing a locked deque with a
 * manual-reset event, which is set after the lock is released so a woken consumer need not wait
 * for it.
 */
#include "PacketQueue.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace av {

PacketQueue::PacketQueue() : event_(true, false) {}

PacketQueue::~PacketQueue() = default;

int PacketQueue::push(const std::shared_ptr<AVPacket>& packet) {
    int size = 0;
    {
        comn::AutoLock guard(lock_);
        queue_.push_back(packet);
        size = static_cast<int>(queue_.size());
    }
    event_.set();
    return size;
}

bool PacketQueue::empty() const {
    comn::AutoLock guard(lock_);
    return queue_.empty();
}

bool PacketQueue::pop(std::shared_ptr<AVPacket>& out) {
    comn::AutoLock guard(lock_);
    if (queue_.empty()) {
        return false;
    }
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool PacketQueue::wait(unsigned timeoutMs) {
    // The queue's own sentinel is mapped to the event's; merely widened, it would become the
    // number 4294967295.
    const int64_t limitMs = timeoutMs == kInfinite ? comn::Event::kInfinite : int64_t(timeoutMs);
    if (!event_.wait(limitMs)) {
        return false;
    }
    // Manual reset: only the consumer's successful wait clears it.
    event_.reset();
    return true;
}

bool PacketQueue::pop(std::shared_ptr<AVPacket>& out, unsigned timeoutMs) {
    if (empty()) {
        wait(timeoutMs);
    }
    // The wait's result is not needed: a packet may arrive just as the time runs out, and this pop
    // finds it.
    return pop(out);
}

void PacketQueue::clear() {
    {
        comn::AutoLock guard(lock_);
        queue_.clear();
    }
    event_.set();
}

void PacketQueue::wake() { event_.set(); }

}  // namespace av
