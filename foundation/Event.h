#pragma once

// A settable flag threads wait on. A manual-reset event stays set, releasing every waiter,
// until reset(); an auto-reset event releases one waiter and clears itself as it does.
// Timed waits run on the steady clock. All operations are safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace comn {

class Event {
public:
    // Waits without limit.
    static constexpr int64_t kInfinite = -1;

    explicit Event(bool manualReset = true, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const;

    // True when the event was (or became) set within timeout_ms; a negative timeout waits
    // without limit. An auto-reset event is cleared by the wait that it releases.
    bool wait(int64_t timeout_ms = kInfinite);

private:
    const bool m_manualReset;
    bool m_set;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
};

}  // namespace comn
