/*
 * Checks a gate that hands events to one replaceable sink, through callbacks that count calls or
 * act on the gate. Two tests run on a single thread and follow the answer of deliver() as the sink
 * is set, swapped and cleared; the last runs four sender threads against a thread that keeps
 * swapping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>
#include <thread>

#include "SinkGate.h"

namespace {

class CallbackSink : public av::DorvaneSink {
public:
    explicit CallbackSink(std::function<void(const av::StoreEvent&)> fn) : m_fn(std::move(fn)) {}
    void onEvent(const av::StoreEvent& event) override { m_fn(event); }

private:
    std::function<void(const av::StoreEvent&)> m_fn;
};

av::StoreEvent event(int type)
{
    av::StoreEvent e;
    // Clears the fields a test does not set, so that events differ only in type.
    std::memset(&e, 0, sizeof(e));
    e.type = type;
    return e;
}

TEST(SinkGate, DeliversToTheCurrentSinkOnly)
{
    av::SinkGate gate;
    int first = 0, second = 0;
    CallbackSink a([&](const av::StoreEvent&) { ++first; });
    CallbackSink b([&](const av::StoreEvent&) { ++second; });
    EXPECT_FALSE(gate.deliver(event(1)));
    gate.set(&a);
    EXPECT_TRUE(gate.deliver(event(1)));
    gate.set(&b);
    EXPECT_TRUE(gate.deliver(event(2)));
    gate.set(nullptr);
    EXPECT_FALSE(gate.deliver(event(2)));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(gate.isInsideSink());
}

// A sink may clear or replace itself from its callback without waiting for itself, and knows
// it is inside.
TEST(SinkGate, SinkMayReplaceItselfFromItsCallback)
{
    av::SinkGate gate;
    bool inside = false;
    CallbackSink other([](const av::StoreEvent&) {});
    CallbackSink self([&](const av::StoreEvent& e) {
        inside = gate.isInsideSink();
        // Type 1 hands over to other; type 2 clears the gate, which is why the third delivery
        // below answers false.
        gate.set(e.type == 1 ? &other : nullptr);
    });
    gate.set(&self);
    EXPECT_TRUE(gate.deliver(event(1)));
    EXPECT_TRUE(inside);
    gate.set(&self);
    EXPECT_TRUE(gate.deliver(event(2)));
    EXPECT_FALSE(gate.deliver(event(3)));
}

// Many threads deliver while the sink is swapped: no call reaches a sink after set() returned
// with another one.
TEST(SinkGate, NoCallReachesASinkAfterItWasReplaced)
{
    av::SinkGate gate;
    std::atomic<bool> retired{false};
    std::atomic<int> late{0};
    CallbackSink old([&](const av::StoreEvent&) {
        if (retired.load())
            ++late;
    });
    CallbackSink fresh([](const av::StoreEvent&) {});
    gate.set(&old);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            while (!stop.load())
                gate.deliver(event(1));
        });
    for (int round = 0; round < 200; ++round) {
        gate.set(&fresh);
        // Raised only once set() has returned, so a call still running in old could read true and
        // count as late.
        retired = true;
        std::this_thread::yield();
        // Lowered before old is installed again, or its rightful calls would count as late.
        retired = false;
        gate.set(&old);
    }
    stop = true;
    // The senders use locals by reference, so they must end before those go.
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(late.load(), 0);
}

}  // namespace
