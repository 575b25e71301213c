/*
 * Checks a gate through which callers reach a sink that its owner may take away at any moment. A
 * call runs the given function on the sink and returns true, or returns false without running it
 * when no sink is set. Clearing must wait for a call running on another thread, yet not for one on
 * its own thread.
 */
#include "SinkGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Sink {
    std::atomic<int> calls{0};
};

TEST(SinkGateTest, CallsReachTheSinkSetUntilItIsCleared) {
    av::SinkGate<Sink> gate;
    Sink sink;
    EXPECT_FALSE(gate.call([](Sink& s) { ++s.calls; }));
    gate.set(&sink);
    EXPECT_TRUE(gate.call([](Sink& s) { ++s.calls; }));
    gate.set(nullptr);
    EXPECT_FALSE(gate.call([](Sink& s) { ++s.calls; }));
    EXPECT_EQ(sink.calls, 1);
}

TEST(SinkGateTest, ASinkMayClearItsOwnGateFromInsideItsCall) {
    av::SinkGate<Sink> gate;
    Sink sink;
    gate.set(&sink);
    // Waiting for itself would never end.
    EXPECT_TRUE(gate.call([&](Sink& s) {
        ++s.calls;
        gate.set(nullptr);
    }));
    EXPECT_FALSE(gate.call([](Sink& s) { ++s.calls; }));
    EXPECT_EQ(sink.calls, 1);
}

TEST(SinkGateTest, ClearingWaitsForACallInFlightOnAnotherThread) {
    av::SinkGate<Sink> gate;
    Sink sink;
    gate.set(&sink);

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool clearing = false;
    std::atomic<bool> finished{false};
    std::thread caller([&] {
        gate.call([&](Sink&) {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            // Goes on once the clearing thread is about to clear: a gate that did not wait
            // would then mostly return before this call ends.
            changed.wait(lock, [&] { return clearing; });
            lock.unlock();
            std::this_thread::yield();
            finished = true;
        });
    });
    {
        // The flag is tested under the mutex, so a caller that entered before this wait began is
        // still noticed.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
        // The callback cannot wake until this block gives up the mutex, which puts its last steps
        // close to the clearing below.
        clearing = true;
        changed.notify_all();
    }
    gate.set(nullptr);
    EXPECT_TRUE(finished) << "set returned while the old sink was still being called";
    caller.join();
}

}  // namespace
