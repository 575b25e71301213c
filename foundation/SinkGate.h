#pragma once

// The door between a library's threads and one host sink (the player's event and packet sinks,
// the store's event sink). Calls pass through it with no lock of the library held, so a sink may
// take host locks that other host threads hold while they call the library.
//
// Threading: every operation is safe from any thread. call() takes the current sink and runs the
// call with no lock held. set() replaces the sink and then waits until every call that took an
// earlier sink on another thread has returned: once set() returns, the replaced sink is never
// called again and the host may free it. A sink that sets its own gate from inside a call does
// not wait for itself. Hence set() must not be called while holding a lock the sink's call
// waits for. isInsideSink() tells whether the calling thread is inside a call of this gate, so
// its owner can hand work that would wait for that thread to another one. The gate's own lock
// is a leaf: it is never held while the sink runs or while another lock is taken.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace av {

template <typename Sink>
class SinkGate {
public:
    SinkGate() = default;
    SinkGate(const SinkGate&) = delete;
    SinkGate& operator=(const SinkGate&) = delete;

    void set(Sink* sink) {
        std::unique_lock<std::mutex> lock(mutex_);
        sink_ = sink;
        const uint64_t generation = ++generation_;
        const std::thread::id self = std::this_thread::get_id();
        idle_.wait(lock, [&] {
            return std::none_of(calls_.begin(), calls_.end(), [&](const InFlight& c) {
                return c.generation < generation && c.thread != self;
            });
        });
    }

    // Runs call(sink) when a sink is set; false when none is.
    template <typename Call>
    bool call(Call&& call) {
        Sink* sink = nullptr;
        InFlight mine{std::this_thread::get_id(), 0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sink_ == nullptr) {
                return false;
            }
            sink = sink_;
            mine.generation = generation_;
            calls_.push_back(mine);
        }
        Leave leave{*this, mine};
        call(*sink);
        return true;
    }

    bool isInsideSink() const {
        const std::thread::id self = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(calls_.begin(), calls_.end(), [&](const InFlight& c) { return c.thread == self; });
    }

private:
    struct InFlight {
        std::thread::id thread;
        uint64_t generation;
    };

    // Ends a call's entry also when the sink throws. It notifies under the lock: once set()
    // has seen the entry gone, its owner may destroy the gate, and nothing of it is touched
    // after the lock is released.
    struct Leave {
        SinkGate& gate;
        InFlight entry;
        ~Leave() {
            std::lock_guard<std::mutex> lock(gate.mutex_);
            const auto it = std::find_if(gate.calls_.begin(), gate.calls_.end(), [&](const InFlight& c) {
                return c.thread == entry.thread && c.generation == entry.generation;
            });
            if (it != gate.calls_.end()) {
                gate.calls_.erase(it);
            }
            gate.idle_.notify_all();
        }
    };

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    Sink* sink_ = nullptr;
    uint64_t generation_ = 0;
    std::vector<InFlight> calls_;
};

}  // namespace av
