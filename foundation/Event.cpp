#include "Event.h"

#include <chrono>

namespace comn {

namespace {
// Beyond this a timed wait is as good as untimed, and the deadline arithmetic stays in range.
constexpr int64_t kLongestTimedWait_ms = int64_t(100) * 365 * 24 * 3600 * 1000;
}  // namespace

Event::Event(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::set()
{
    // Notified under the lock: a released waiter may destroy the event right away.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool Event::isSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool Event::wait(int64_t timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto isSet = [this] { return m_set; };
    if (timeout_ms < 0 || timeout_ms > kLongestTimedWait_ms) {
        m_cond.wait(lock, isSet);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        if (!m_cond.wait_until(lock, deadline, isSet))
            return false;
    }
    if (!m_manualReset)
        m_set = false;
    return true;
}

}  // namespace comn
