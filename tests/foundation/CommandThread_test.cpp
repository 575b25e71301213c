/*
 * Checks that commands posted to a util::CommandThread run in posting order, that a post or a stop
 * ends the idle wait, and that stop and shutdown treat leftover commands differently.
 * RecordingThread notes what it runs under a mutex and notifies, while the test blocks in
 * waitForCount and then reads copies of the lists. Derived threads raise an event on going idle,
 * and BlockedQueue holds a command open, so a test acts at a known point instead of sleeping. The
 * closing tests cover parameter tags and the limits of a command's parameter list.
 */
#include "CommandThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Upper bound for a failing run only: a wait that succeeds returns as soon as its condition holds.
constexpr auto kGenerous = std::chrono::seconds(30);

// Records the commands it runs; a hook may act inside a command.
class RecordingThread : public util::CommandThread {
public:
    // The worker calls onCommand, which uses the hook, mutex and lists below, so it must have
    // ended before they are destroyed; the base destructor runs only after that.
    ~RecordingThread() override { shutdown(); }

    // Called on whichever thread runs the command and read without a lock, so set it before
    // start().
    std::function<void(util::Command&)> hook;

    // True once at least n commands have been recorded since construction, false if the limit
    // passes first. The count is never reset, so it adds up across restarts.
    bool waitForCount(size_t n, std::chrono::milliseconds limit = kGenerous)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_seen.size() >= n; });
    }
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

protected:
    void onCommand(util::Command& command) override
    {
        // Runs before the mutex is taken, so a hook may block or post while the test still calls
        // seen(). A command is recorded only after its hook has returned, so one blocked in its
        // hook does not count yet.
        if (hook)
            hook(command);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(command.getType());
        for (int i = 0; i < command.getParamCount(); ++i)
            if (command[i].getType() == util::CommandParam::kString)
                m_texts.push_back(command[i].getString());
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_seen;
    std::vector<std::string> m_texts;
};

// Idles without a time limit: only a post or a signal can wake it, so a lost wake-up hangs
// the test instead of hiding behind the default handler's periodic wake.
class UntimedIdleThread : public RecordingThread {
public:
    // The loop uses `idle`: end it before that member goes.
    ~UntimedIdleThread() override { shutdown(); }

    // Manual reset, initially unset: it stays set until the test resets it, so a test that comes
    // to wait late still sees it.
    comn::Event idle{true, false};

protected:
    void onIdle() override
    {
        // Set before the wait begins, so a post may slip in between the two calls. That post
        // leaves the wake-up set, and waitCommand then returns at once instead of sleeping
        // forever.
        idle.set();
        waitCommand(kInfinite);
    }
};

TEST(CommandThreadTest, CommandsPostedBeforeStartRunInOrder)
{
    RecordingThread thread;
    thread.postCommand(1);
    thread.postCommand(util::Command(2).addParam("name").addParam(std::string("value")));
    thread.postCommand(3);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitForCount(3));
    EXPECT_EQ(thread.seen(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(thread.texts(), (std::vector<std::string>{"name", "value"}));
    thread.shutdown();
    EXPECT_FALSE(thread.isRunning());
}

// Command 2 is already queued when the hook of command 1 posts 10 and 11, so they go behind it: 1,
// 2, 10, 11.
TEST(CommandThreadTest, CommandsPostedFromACommandRunAfterThoseQueued)
{
    RecordingThread thread;
    thread.hook = [&](util::Command& command) {
        if (command.getType() == 1) {
            thread.postCommand(10);
            thread.postCommand(11);
        }
    };
    thread.postCommand(1);
    thread.postCommand(2);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitForCount(4));
    EXPECT_EQ(thread.seen(), (std::vector<int>{1, 2, 10, 11}));
}

TEST(CommandThreadTest, PostWakesTheIdleWait)
{
    UntimedIdleThread thread;
    ASSERT_TRUE(thread.start());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(thread.idle.wait(30000));
        // Reset before the post. In the other order the thread could run the command and go idle
        // again first, and the reset would wipe out that new idle mark, leaving the next round to
        // time out.
        thread.idle.reset();
        thread.postCommand(round);
        ASSERT_TRUE(thread.waitForCount(size_t(round)));
    }
    EXPECT_EQ(thread.seen(), (std::vector<int>{1, 2, 3}));
}

TEST(CommandThreadTest, StopWakesTheIdleWait)
{
    UntimedIdleThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.idle.wait(30000));
    thread.stop();  // doStop signals; a missed signal would hang here
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getExitCode(), 0);
}

// Tells when it has entered the default idle wait.
class DefaultIdleThread : public RecordingThread {
public:
    ~DefaultIdleThread() override { shutdown(); }
    comn::Event idle{true, false};

protected:
    void onIdle() override
    {
        idle.set();
        util::CommandThread::onIdle();
    }
};

TEST(CommandThreadTest, DefaultIdleWaitIsWokenByAPost)
{
    DefaultIdleThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.idle.wait(30000));
    // Posted while the thread sleeps in the default wait: it runs long before that wait would
    // have ended on its own.
    thread.postCommand(7);
    // Half the default wait is the limit, so a command picked up only when that wait ran out by
    // itself would come too late to pass.
    ASSERT_TRUE(thread.waitForCount(1, std::chrono::milliseconds(util::CommandThread::kIdleWait_ms / 2)));
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

// The first command blocks until the test lets it go, with three more queued behind it.
struct BlockedQueue {
    RecordingThread thread;
    comn::Event inFirst{true, false};
    comn::Event release{true, false};

    // All four commands are queued before any start, so 2, 3 and 4 are surely waiting while 1
    // blocks. The hook captures this, so the object must stay where it was built.
    BlockedQueue()
    {
        thread.hook = [this](util::Command& command) {
            if (command.getType() == 1) {
                inFirst.set();
                release.wait();
            }
        };
        for (int type : {1, 2, 3, 4})
            thread.postCommand(type);
    }

    // Ends the thread with `end` on another thread; the running command finishes first.
    void endWhileBlocked(const std::function<void()>& end)
    {
        EXPECT_TRUE(thread.start());
        ASSERT_TRUE(inFirst.wait(30000));
        std::thread ender(end);
        // Release the command only once the exit flag is up. Released earlier, the loop could
        // fetch command 2 before noticing the request, and seen() would hold more than {1}.
        while (!thread.getExitFlag())
            std::this_thread::yield();
        release.set();
        ender.join();
        EXPECT_FALSE(thread.isRunning());
        EXPECT_EQ(thread.seen(), (std::vector<int>{1}));
    }
};

TEST(CommandThreadTest, ShutdownFinishesTheCurrentCommandAndDropsTheRest)
{
    BlockedQueue q;
    q.endWhileBlocked([&] { q.thread.shutdown(); });
    util::Command left;
    EXPECT_FALSE(q.thread.fetchCommand(left));
}

TEST(CommandThreadTest, StopKeepsQueuedCommandsForTheNextStart)
{
    BlockedQueue q;
    q.endWhileBlocked([&] { q.thread.stop(); });
    // The same object starts again after stop(). The record still holds 1 from the first run, so a
    // count of 4 means that 2, 3 and 4 were taken from the kept queue.
    ASSERT_TRUE(q.thread.start());
    ASSERT_TRUE(q.thread.waitForCount(4));
    EXPECT_EQ(q.thread.seen(), (std::vector<int>{1, 2, 3, 4}));
}

// With no worker started, processCommand runs onCommand on the calling thread, one command per
// call.
TEST(CommandThreadTest, QueueOperationsWithoutAThread)
{
    RecordingThread thread;
    util::Command out;
    EXPECT_FALSE(thread.fetchCommand(out));
    EXPECT_FALSE(thread.processCommand());
    EXPECT_FALSE(thread.hasCommand());

    thread.postCommand(5);
    thread.postCommand(6);
    EXPECT_TRUE(thread.hasCommand());
    // The wake-up is a flag, not a count: two posts satisfy one wait, and the second wait fails
    // although both commands are still queued.
    EXPECT_TRUE(thread.waitCommand(0)) << "a post leaves the wake-up set";
    EXPECT_FALSE(thread.waitCommand(0)) << "a successful wait resets it";
    EXPECT_TRUE(thread.processCommand());
    EXPECT_EQ(thread.seen(), (std::vector<int>{5}));
    EXPECT_TRUE(thread.hasCommand());
    thread.clearCommands();
    EXPECT_FALSE(thread.fetchCommand(out));
    EXPECT_FALSE(thread.hasCommand());

    // A signal satisfies the wait even with an empty queue, and it is remembered when it comes
    // first, so the infinite wait returns at once.
    thread.signal();
    EXPECT_TRUE(thread.waitCommand(util::CommandThread::kInfinite));
}

enum Small { kSmallValue = 9 };
// Needs a 64-bit underlying type, as 1 << 40 does not fit in 32 bits; this makes the enum take the
// kInt64 tag where Small takes kInt.
enum class Wide : int64_t { kValue = 1LL << 40 };

TEST(CommandParamTest, EachKindGetsItsTag)
{
    int target = 0;
    const int constTarget = 0;
    char mutableText[] = "buf";
    const char* nullText = nullptr;
    struct Row {
        const char* name;
        util::CommandParam param;
        int32_t tag;
    };
    const Row rows[] = {
        {"bool", util::CommandParam(true), util::CommandParam::kBool},
        {"int", util::CommandParam(-7), util::CommandParam::kInt},
        {"unsigned", util::CommandParam(7u), util::CommandParam::kInt},
        {"short", util::CommandParam(short(3)), util::CommandParam::kInt},
        {"enum", util::CommandParam(kSmallValue), util::CommandParam::kInt},
        {"int64_t", util::CommandParam(-(int64_t(1) << 40)), util::CommandParam::kInt64},
        {"long long", util::CommandParam(1LL << 40), util::CommandParam::kInt64},
        {"size_t", util::CommandParam(size_t(1) << 40), util::CommandParam::kInt64},
        {"wide enum", util::CommandParam(Wide::kValue), util::CommandParam::kInt64},
        {"float", util::CommandParam(1.5f), util::CommandParam::kFloat},
        {"double", util::CommandParam(2.25), util::CommandParam::kDouble},
        {"literal", util::CommandParam("abc"), util::CommandParam::kString},
        {"char*", util::CommandParam(mutableText), util::CommandParam::kString},
        {"null C string", util::CommandParam(nullText), util::CommandParam::kString},
        {"std::string", util::CommandParam(std::string("s")), util::CommandParam::kString},
        {"pointer", util::CommandParam(&target), util::CommandParam::kPointer},
        {"const pointer", util::CommandParam(&constTarget), util::CommandParam::kPointer},
        {"nullptr", util::CommandParam(nullptr), util::CommandParam::kPointer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.param.getType(), row.tag);
    }

    // The indexes follow the order of the table above, for example 5 is "int64_t" and 13 the null
    // C string, so a row inserted there shifts the ones checked here.
    EXPECT_TRUE(rows[0].param.getBool());
    EXPECT_EQ(rows[1].param.getInt(), -7);
    EXPECT_EQ(rows[5].param.getInt64(), -(int64_t(1) << 40));
    EXPECT_EQ(rows[7].param.getInt64(), int64_t(1) << 40);
    EXPECT_EQ(rows[8].param.getInt64(), int64_t(1) << 40);
    EXPECT_EQ(rows[9].param.getFloat(), 1.5f);
    EXPECT_EQ(rows[10].param.getDouble(), 2.25);
    EXPECT_EQ(rows[11].param.getString(), "abc");
    EXPECT_EQ(rows[12].param.getString(), "buf");
    // A null C string keeps the string tag and reads as empty text.
    EXPECT_EQ(rows[13].param.getString(), "");
    EXPECT_EQ(rows[15].param.getPointer(), &target);
    EXPECT_EQ(rows[17].param.getPointer(), nullptr);
}

TEST(CommandTest, MissingParametersReadAsTheDefault)
{
    util::Command command(8);
    command.addParam(3).addParam(std::string("x"));
    EXPECT_EQ(command.getType(), 8);
    EXPECT_EQ(command.getParamCount(), 2);
    // With two parameters only 0 and 1 exist. Indexes just past them, at the capacity of four and
    // below zero all give an integer parameter of value 0, which every getter reads as its own
    // empty value.
    for (int index : {2, 3, 4, -1}) {
        SCOPED_TRACE(index);
        const util::CommandParam& missing = command[index];
        EXPECT_EQ(missing.getType(), util::CommandParam::kInt);
        EXPECT_EQ(missing.getInt(), 0);
        EXPECT_EQ(missing.getInt64(), 0);
        EXPECT_FALSE(missing.getBool());
        EXPECT_EQ(missing.getDouble(), 0.0);
        EXPECT_EQ(missing.getString(), "");
        EXPECT_EQ(missing.getPointer(), nullptr);
    }

    const util::Command none;
    EXPECT_EQ(none.getType(), 0);
    EXPECT_EQ(none.getParamCount(), 0);
}

TEST(CommandTest, FifthParameterIsDropped)
{
    util::Command command(1);
    // Adds 10 to 50. The first four stay, so index 3 holds 40, while 50 is dropped and index 4
    // reads as the default 0.
    for (int i = 1; i <= 5; ++i)
        command.addParam(i * 10);
    EXPECT_EQ(command.getParamCount(), 4);
    EXPECT_EQ(command[3].getInt(), 40);
    EXPECT_EQ(command[4].getInt(), 0);

    util::Command copy = command;
    command.addParam("ignored");
    EXPECT_EQ(copy.getParamCount(), 4);
    EXPECT_EQ(copy[2].getInt(), 30);
}

}  // namespace
