#include "SinkGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
        clearing = true;
        changed.notify_all();
    }
    gate.set(nullptr);
    EXPECT_TRUE(finished) << "set returned while the old sink was still being called";
    caller.join();
}

// The calling thread knows it is inside a call, and a sink may hand the gate to another sink.
TEST(SinkGateTest, ASinkKnowsItIsInsideAndMayReplaceItself) {
    av::SinkGate<Sink> gate;
    Sink self;
    Sink other;
    bool inside = false;
    gate.set(&self);
    EXPECT_FALSE(gate.isInsideSink());
    EXPECT_TRUE(gate.call([&](Sink& s) {
        ++s.calls;
        inside = gate.isInsideSink();
        gate.set(&other);
    }));
    EXPECT_TRUE(inside);
    EXPECT_FALSE(gate.isInsideSink());
    EXPECT_TRUE(gate.call([](Sink& s) { ++s.calls; }));
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other.calls, 1);
}

// Many threads call while the sink is swapped: no call reaches a sink after set() returned
// with another one.
TEST(SinkGateTest, NoCallReachesASinkAfterItWasReplaced) {
    av::SinkGate<Sink> gate;
    std::atomic<bool> retired{false};
    std::atomic<int> late{0};
    Sink old;
    Sink fresh;
    gate.set(&old);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                gate.call([&](Sink& s) {
                    if (&s == &old && retired.load()) {
                        ++late;
                    }
                });
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        gate.set(&fresh);
        retired = true;
        std::this_thread::yield();
        retired = false;
        gate.set(&old);
    }
    stop = true;
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(late.load(), 0);
}

}  // namespace
