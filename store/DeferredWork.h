#pragma once

// A thread of the store that runs work which must not run on the thread that asked for it:
// closing a channel, the store or a clearing pass from inside a sink callback would make a
// store thread wait for itself. Work runs in posting order.
//
// Threading: post is safe from any thread. shutdown() runs what is still queued and joins;
// work posted afterwards runs at once on the posting thread. The owner calls shutdown()
// before it goes, never from the work itself.

#include <deque>
#include <functional>

#include "CriticalSection.h"
#include "Event.h"
#include "Thread.h"

namespace av {

class DeferredWork : public comn::Thread {
public:
    DeferredWork();
    ~DeferredWork() override;

    void post(std::function<void()> work);
    void shutdown();
    // Nothing queued or running (tests).
    bool idle() const;

protected:
    int run() override;
    void doStop() override;

private:
    void drain();

    comn::Event m_wake;
    mutable comn::CriticalSection m_lock;  // leaf
    std::deque<std::function<void()>> m_queue;
    int m_running = 0;
    bool m_shutDown = false;
};

}  // namespace av
