/*
 * Checks comn::Event in its two modes, chosen by the first constructor argument; the second is the
 * initial state. A manual-reset event stays set and lets every waiter through until reset, while
 * an auto-reset event is cleared by the one wait it satisfies. Atomics record which waiters got
 * through, and joining the threads shows that none stayed blocked.
 */
#include "Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int64_t kGenerous_ms = 30000;

TEST(EventTest, ManualResetStaysSetUntilReset)
{
    comn::Event event(true, false);
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(0));
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait());
    event.reset();
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(1));
}

TEST(EventTest, AutoResetIsConsumedByOneWait)
{
    comn::Event event(false, true);
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(0));
    event.set();
    EXPECT_TRUE(event.wait(kGenerous_ms));
    EXPECT_FALSE(event.wait(0));
}

TEST(EventTest, SetFromAnotherThreadWakesWaiters)
{
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        comn::Event event(manual, false);
        std::atomic<bool> released{false};
        std::thread waiter([&] {
            released = event.wait();  // untimed
        });
        // May happen before the waiter has reached wait(); the event stays set until then, so
        // either order releases it.
        event.set();
        waiter.join();
        EXPECT_TRUE(released);
        EXPECT_EQ(event.isSet(), manual) << "an auto-reset event is cleared by the wait it releases";
    }
}

TEST(EventTest, ManualResetReleasesEveryWaiter)
{
    comn::Event event(true, false);
    std::atomic<int> released{0};
    std::thread waiters[4];
    for (auto& t : waiters)
        t = std::thread([&] {
            if (event.wait(kGenerous_ms))
                ++released;
        });
    // Threads that reach wait() only after this still pass, as nothing resets the event.
    event.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 4);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet)
{
    comn::Event event(false, false);
    std::atomic<int> released{0};
    std::thread waiters[3];
    for (auto& t : waiters)
        t = std::thread([&] {
            if (event.wait())
                ++released;
        });
    for (int i = 0; i < 3; ++i) {
        // Each set lets exactly one more waiter through; wait until it has gone.
        event.set();
        // Without this pause two sets could fall together on an event already set and release only
        // one waiter, and a join below would never return.
        while (released.load() < i + 1)
            std::this_thread::yield();
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 3);
    EXPECT_FALSE(event.isSet());
}

TEST(EventTest, HugeTimeoutIsAnUntimedWait)
{
    comn::Event event(true, true);
    EXPECT_TRUE(event.wait(INT64_MAX));  // no deadline overflow
}

}  // namespace
