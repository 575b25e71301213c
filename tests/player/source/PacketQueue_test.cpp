/*
 * Tests a packet queue that pairs a first-in, first-out list with an event that push(), clear()
 * and wake() set and a successful wait uses up. The event is separate from the contents: a wait
 * can fail while packets are queued, and can succeed on an empty queue. Consumers run in
 * std::async tasks, and a bounded wait on their future turns a missed wake-up into a test failure.
 */
#include "PacketQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

// Generous: a wait that ends on an event must never time out on a loaded machine.
constexpr auto kEventTimeout = std::chrono::seconds(30);

std::shared_ptr<AVPacket> makePacket(int64_t pts) {
    // av_packet_free takes the address of the pointer, so it needs a small lambda to serve as the
    // deleter.
    std::shared_ptr<AVPacket> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    packet->pts = pts;
    return packet;
}

TEST(PacketQueueTest, PushWakesConsumerBlockedWithoutLimit) {
    av::PacketQueue queue;
    // The push may come before or after the consumer starts to wait; both orders must work,
    // because the event stays set until it is used. The future is declared after the queue, so its
    // destructor joins the task before the queue goes away.
    auto consumer = std::async(std::launch::async, [&queue] {
        std::shared_ptr<AVPacket> out;
        const bool got = queue.pop(out, av::PacketQueue::kInfinite);
        return got && out ? out->pts : int64_t(-1);
    });
    EXPECT_EQ(queue.push(makePacket(42)), 1);
    ASSERT_EQ(consumer.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(consumer.get(), 42);
    EXPECT_TRUE(queue.empty());
}

TEST(PacketQueueTest, PopOnEmptyQueueLeavesOutUntouched) {
    av::PacketQueue queue;
    auto kept = makePacket(7);
    std::shared_ptr<AVPacket> out = kept;
    EXPECT_FALSE(queue.pop(out));
    EXPECT_EQ(out, kept);
    EXPECT_FALSE(queue.pop(out, 0));
    EXPECT_EQ(out, kept);
}

TEST(PacketQueueTest, KeepsOrderAndReportsSize) {
    av::PacketQueue queue;
    EXPECT_EQ(queue.push(makePacket(1)), 1);
    EXPECT_EQ(queue.push(makePacket(2)), 2);
    EXPECT_EQ(queue.push(makePacket(3)), 3);
    std::shared_ptr<AVPacket> out;
    for (int64_t pts = 1; pts <= 3; ++pts) {
        ASSERT_TRUE(queue.pop(out));
        EXPECT_EQ(out->pts, pts);
    }
    EXPECT_TRUE(queue.empty());
}

TEST(PacketQueueTest, EventIsStickyUntilOneWaitConsumesIt) {
    av::PacketQueue queue;
    queue.push(makePacket(1));
    queue.push(makePacket(2));
    // Two pushes leave one set event, not two. The second wait therefore fails although both
    // packets are still queued, and they can be popped afterwards without it.
    EXPECT_TRUE(queue.wait(0));
    // Nothing new happened since: the second wait times out.
    EXPECT_FALSE(queue.wait(10));
    std::shared_ptr<AVPacket> out;
    EXPECT_TRUE(queue.pop(out));
    EXPECT_TRUE(queue.pop(out));
    EXPECT_FALSE(queue.pop(out));
}

TEST(PacketQueueTest, ClearAndWakeSetTheEvent) {
    struct Case {
        const char* name;
        void (*act)(av::PacketQueue&);
    };
    const Case cases[] = {
        {"clear on an empty queue", [](av::PacketQueue& q) { q.clear(); }},
        {"wake", [](av::PacketQueue& q) { q.wake(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        av::PacketQueue queue;
        std::promise<void> waiting;
        auto consumer = std::async(std::launch::async, [&queue, &waiting] {
            // Signals just before the wait, so the action may run first. The sticky event covers
            // that gap.
            waiting.set_value();
            return queue.wait(av::PacketQueue::kInfinite);
        });
        waiting.get_future().wait();
        c.act(queue);
        ASSERT_EQ(consumer.wait_for(kEventTimeout), std::future_status::ready);
        EXPECT_TRUE(consumer.get());
        EXPECT_TRUE(queue.empty());
    }
}

TEST(PacketQueueTest, ClearReleasesQueuedPackets) {
    av::PacketQueue queue;
    auto packet = makePacket(1);
    std::weak_ptr<AVPacket> watch = packet;
    queue.push(packet);
    // Leaves the queue as the last owner, so the weak pointer shows exactly when the queue lets
    // go.
    packet.reset();
    EXPECT_FALSE(watch.expired());
    queue.clear();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(queue.wait(0));
}

TEST(PacketQueueTest, DestructionReleasesQueuedPackets) {
    std::weak_ptr<AVPacket> watch;
    {
        av::PacketQueue queue;
        // Destroyed before the queue at the end of the block, which again makes the queue the last
        // owner.
        auto packet = makePacket(1);
        watch = packet;
        queue.push(packet);
    }
    EXPECT_TRUE(watch.expired());
}

// The consumer loop every engine consumer follows: stop flag, pop, wait, pop again.
TEST(PacketQueueTest, ConsumerLoopSeesEveryPacketAndLeavesOnWake) {
    av::PacketQueue queue;
    std::atomic<bool> stop{false};
    constexpr int kCount = 2000;
    auto consumer = std::async(std::launch::async, [&] {
        int64_t expected = 0;
        int received = 0;
        while (!stop) {
            std::shared_ptr<AVPacket> packet;
            // Even an infinite pop returns false when it is woken with nothing queued, so the loop
            // goes back to check the stop flag.
            if (!queue.pop(packet, av::PacketQueue::kInfinite)) {
                continue;
            }
            if (packet->pts != expected++) {
                return -1;
            }
            ++received;
        }
        return received;
    });
    for (int i = 0; i < kCount; ++i) {
        queue.push(makePacket(i));
    }
    // Let the consumer drain, then stop it the way a stop hook does.
    while (!queue.empty()) {
        std::this_thread::yield();
    }
    // The flag must be set before wake(). The other way round, the consumer could use up the
    // event, still see false and block for good. A last packet popped but not yet counted is not
    // lost, as the flag is read only at the top of the loop.
    stop = true;
    queue.wake();
    ASSERT_EQ(consumer.wait_for(kEventTimeout), std::future_status::ready);
    EXPECT_EQ(consumer.get(), kCount);
}

}  // namespace
