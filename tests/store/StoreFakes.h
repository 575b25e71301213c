#pragma once

// Fakes for the store's seams: a disk-space probe whose disks the test sets, and a clock that
// moves only when the test says so.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiskSpaceProbe.h"
#include "StoreClock.h"

namespace storetest {

constexpr uint64_t kMB = 1024 * 1024;

// Waits for a condition another thread makes true. The limit only ends a test that would
// otherwise hang, on however loaded a machine.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Paths not set cannot be measured.
class FakeDiskSpaceProbe : public av::DiskSpaceProbe {
public:
    void setSpace(const std::string& path, uint64_t totalMB, uint64_t freeMB)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disks[path] = Disk{totalMB * kMB, freeMB * kMB};
    }
    void remove(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disks.erase(path);
    }
    bool measure(const std::string& path, uint64_t& totalBytes, uint64_t& availableBytes) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_disks.find(path);
        if (it == m_disks.end())
            return false;
        totalBytes = it->second.total;
        availableBytes = it->second.available;
        return true;
    }

private:
    struct Disk {
        uint64_t total;
        uint64_t available;
    };
    std::mutex m_mutex;
    std::map<std::string, Disk> m_disks;
};

// now_s() is what the test set. waitFor() records the interval asked for and, while the test
// still allows waits to pass, lets the interval pass at once (the clock moves on by it);
// after that it blocks until the event is set, as a real wait would with a long interval.
class FakeStoreClock : public av::StoreClock {
public:
    explicit FakeStoreClock(int64_t now_s = 1700000000) : m_now_ms(now_s * 1000) {}

    void setNow(int64_t now_s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now_ms = now_s * 1000;
    }
    void advance_ms(int64_t ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now_ms += ms;
    }
    // How many further waits end by their interval passing.
    void allowWaits(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allowed += count;
    }
    std::vector<int64_t> waits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

    int64_t now_s() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now_ms / 1000;
    }
    bool waitFor(comn::Event& wake, int64_t timeout_ms) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waits.push_back(timeout_ms);
            if (m_allowed > 0) {
                --m_allowed;
                m_now_ms += timeout_ms;
                return false;
            }
        }
        return wake.wait(comn::Event::kInfinite);
    }

private:
    std::mutex m_mutex;
    int64_t m_now_ms;
    int m_allowed = 0;
    std::vector<int64_t> m_waits;
};

}  // namespace storetest
