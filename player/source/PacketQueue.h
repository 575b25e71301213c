#pragma once

#include <deque>
#include <memory>

#include "CriticalSection.h"
#include "Event.h"

struct AVPacket;

namespace av {

// First-in-first-out queue of shared packets from any number of producers to one
// consumer thread that sleeps on the queue's event.
//
// The event means "something happened since the consumer last woke": push, clear and
// wake set it, and only a successful wait resets it. So a push that lands between a
// consumer's wake-up and its next wait is never lost: the consumer pops before it
// waits again. A wait may also report an event whose packet was already taken; the
// following pop then finds nothing and the consumer goes round its loop.
//
// Every operation holds the lock for one deque step only and never while waiting.
// Packets the queue drops itself (clear, an owner overwritten by pop) are released
// with the lock held, so a packet's deleter must never call back into the queue.
class PacketQueue {
public:
    // Wait without limit.
    static constexpr unsigned kInfinite = ~0u;

    PacketQueue();
    virtual ~PacketQueue();

    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Appends the owner (the packet is not inspected) and sets the event.
    // Returns the size after the push.
    int push(const std::shared_ptr<AVPacket>& packet);

    bool empty() const;

    // Moves the oldest packet into out. False, out untouched, when nothing is queued.
    bool pop(std::shared_ptr<AVPacket>& out);

    // Waits up to timeoutMs (kInfinite: without limit) for the event. True, and the
    // event reset, when it was set; false on time-out with the event untouched.
    bool wait(unsigned timeoutMs);

    // When empty, first waits as wait(timeoutMs); then one pop(out). Not atomic as a
    // whole, which is why a queue has one consumer.
    bool pop(std::shared_ptr<AVPacket>& out, unsigned timeoutMs);

    // Drops every queued packet, then sets the event.
    void clear();

    // Sets the event without touching the queue (consumers' stop hooks).
    void wake();

private:
    std::deque<std::shared_ptr<AVPacket>> queue_;
    mutable comn::CriticalSection lock_;
    comn::Event event_;
};

}  // namespace av
