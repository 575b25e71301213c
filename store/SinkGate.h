#pragma once

// The door between the store's threads and a host's event sink. Events pass through it
// without any lock held during the sink call; replacing the sink waits until no other thread
// is still inside the sink that was replaced, so a host may free its old sink as soon as
// set() returns. A sink may replace itself (or clear it) from its own callback: the calling
// thread does not wait for itself.
//
// isInsideSink() tells whether the calling thread is running a sink callback of this gate;
// the store uses it to hand work that would make a thread wait for itself to another thread.
//
// Threads: every operation is safe from any thread. The gate's lock is a leaf: it is never
// held while the sink runs or while another lock is taken.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DorvaneSink.h"

namespace av {

class SinkGate {
public:
    SinkGate() = default;
    SinkGate(const SinkGate&) = delete;
    SinkGate& operator=(const SinkGate&) = delete;

    // Installs the sink (null removes it); returns once no other thread is inside a sink
    // other than the new one.
    void set(DorvaneSink* sink);

    // Calls the current sink, if any, with the event; false when none was set.
    bool deliver(const StoreEvent& event);

    bool isInsideSink() const;

private:
    struct Caller {
        std::thread::id thread;
        DorvaneSink* sink;
    };

    mutable std::mutex m_lock;
    std::condition_variable m_left;
    DorvaneSink* m_sink = nullptr;
    std::vector<Caller> m_inside;
};

}  // namespace av
