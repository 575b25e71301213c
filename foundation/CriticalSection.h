#pragma once

// Re-entrant lock and its scoped guard. Code relies on re-entrance: the owning thread may
// lock again. CriticalSection is Lockable, so std::condition_variable_any and std guards
// take it too. An AutoLock belongs to one thread and may unlock before its scope ends.

#include <mutex>

namespace comn {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

class AutoLock {
public:
    explicit AutoLock(CriticalSection& cs) : m_owns(true), m_cs(cs) { m_cs.lock(); }
    ~AutoLock() { unlock(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

    // Leaves the critical section now; the destructor then does nothing.
    void unlock()
    {
        if (m_owns) {
            m_owns = false;
            m_cs.unlock();
        }
    }

private:
    bool m_owns;
    CriticalSection& m_cs;
};

}  // namespace comn
