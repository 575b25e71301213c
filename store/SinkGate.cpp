/*
 * Keeps a list of the calls now inside a sink, one entry per call. deliver() adds its entry, calls
 * the sink unlocked and removes the entry; set() installs the new sink first, then waits on that
 * list.
 */
#include "SinkGate.h"

#include <algorithm>

namespace av {

void SinkGate::set(DorvaneSink* sink)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_lock);
    m_sink = sink;
    m_left.wait(lock, [&] {
        return std::none_of(m_inside.begin(), m_inside.end(), [&](const Caller& caller) {
            return caller.thread != self && caller.sink != sink;
        });
    });
}

bool SinkGate::deliver(const StoreEvent& event)
{
    DorvaneSink* sink = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sink = m_sink;
        if (!sink)
            return false;
        // Entered under the lock that read m_sink, so set() can't miss a call about to begin.
        m_inside.push_back({self, sink});
    }
    sink->onEvent(event);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Nested deliveries leave equal entries for one thread, so removing whichever comes first
        // keeps the count right.
        auto it = std::find_if(m_inside.begin(), m_inside.end(), [&](const Caller& caller) {
            return caller.thread == self && caller.sink == sink;
        });
        if (it != m_inside.end())
            m_inside.erase(it);
    }
    m_left.notify_all();
    return true;
}

bool SinkGate::isInsideSink() const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_lock);
    return std::any_of(m_inside.begin(), m_inside.end(),
                       [&](const Caller& caller) { return caller.thread == self; });
}

}  // namespace av
