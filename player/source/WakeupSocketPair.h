#pragma once

// A connected pair of loopback TCP sockets that lets another thread cut short a poll: the
// waiting thread watches the watched end for readability, and wake() sends the 4-byte wake
// message (the int32 153, little-endian) on the sending end. Nothing drains the watched end,
// so once woken every later wait on it returns at once until the pair is closed.
//
// Threading: open, close and watchedHandle belong to the owner's thread; wake may come from
// any thread at any time. wake and close exclude each other, so a wake can never reach a
// descriptor number that close has released and the system has already handed out again.

#include <mutex>

#include "Socket.h"

namespace av {

class WakeupSocketPair {
public:
    // Longest wait for the loopback connection while building the pair.
    static constexpr int kOpenTimeoutMs = 200;

    WakeupSocketPair() = default;
    virtual ~WakeupSocketPair();

    WakeupSocketPair(const WakeupSocketPair&) = delete;
    WakeupSocketPair& operator=(const WakeupSocketPair&) = delete;

    // Builds the pair through a listener on 127.0.0.1 (any free port), closing a pair held
    // before. False, with no socket held, when it could not be built.
    bool open();
    // Closes the watched end, then the sending end. Repeatable.
    void close();
    bool isOpen() const { return watched_.isOpen(); }

    // Sends the wake message; never blocks. Nothing when the pair is not open.
    void wake();

    // The descriptor to poll for readability; comn::Socket::kInvalid when not open.
    comn::Socket::Handle watchedHandle() const { return watched_.handle(); }

private:
    std::mutex senderLock_;    // guards sender_ between wake() and open()/close()
    comn::Socket sender_;      // accepted from the listener
    comn::Socket watched_;     // connected to the listener; non-blocking
};

}  // namespace av
