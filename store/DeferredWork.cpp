/*
 * Runs posted closures in order on one thread, which the first post() starts. post(), drain() and
 * idle() share the queue and its counters under m_lock, and drain() lets go of it before calling a
 * closure, so that work may itself post more.
 */
#include "DeferredWork.h"

#include <utility>

#include "StoreSettings.h"

namespace av {

DeferredWork::DeferredWork() : m_wake(true, false)
{
    setStackSize(storeSettings::stackSize());
}

DeferredWork::~DeferredWork()
{
    shutdown();
}

void DeferredWork::post(std::function<void()> work)
{
    {
        comn::AutoLock lock(m_lock);
        if (!m_shutDown) {
            m_queue.push_back(std::move(work));
            if (!isRunning()) {
                setExitFlag(false);
                start();
            }
            m_wake.set();
            return;
        }
    }
    work();
}

void DeferredWork::shutdown()
{
    {
        comn::AutoLock lock(m_lock);
        m_shutDown = true;
    }
    if (isRunning())
        stop();
    drain();  // what a thread that never started left
}

bool DeferredWork::idle() const
{
    comn::AutoLock lock(m_lock);
    return m_queue.empty() && m_running == 0;
}

int DeferredWork::run()
{
    while (!getExitFlag()) {
        // Reset before draining: a post during the drain sets the event again and the next wait
        // returns at once. Reset afterwards, that wake-up could be lost.
        if (m_wake.wait(comn::Event::kInfinite))
            m_wake.reset();
        drain();
    }
    drain();
    return 0;
}

void DeferredWork::doStop()
{
    m_wake.set();
}

void DeferredWork::drain()
{
    for (;;) {
        std::function<void()> work;
        {
            comn::AutoLock lock(m_lock);
            if (m_queue.empty())
                return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
            // Counted under the same lock as the pop, so idle() sees no gap between queued and
            // running.
            ++m_running;
        }
        work();
        comn::AutoLock lock(m_lock);
        --m_running;
    }
}

}  // namespace av
