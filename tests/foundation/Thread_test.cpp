/*
 * Checks the life cycle of the thread base class through small subclasses that count or signal
 * what they go through. start runs startup, run and cleanup on a new thread; stop sets the exit
 * flag, calls doStop to wake the body and waits for its end, unless the thread calls it on itself.
 * Events make the order certain where a test depends on it. The later tests cover destruction:
 * from outside, after the thread ended unjoined, and by the thread itself.
 */
#include "Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <thread>

#include "Event.h"

namespace {

constexpr int64_t kGenerous_ms = 30000;

class ScriptedThread : public comn::Thread {
public:
    ScriptedThread(bool startupResult, int runResult) : m_startupResult(startupResult), m_runResult(runResult) {}
    // Stopping here, and not only in the base destructor, ends the thread while the members and
    // overrides of this class still exist. The subclasses below that need their own members to the
    // end do the same.
    ~ScriptedThread() override { stop(); }

    std::atomic<int> startups{0};
    std::atomic<int> runs{0};
    std::atomic<int> cleanups{0};

protected:
    bool startup() override
    {
        ++startups;
        return m_startupResult;
    }
    int run() override
    {
        ++runs;
        return m_runResult;
    }
    void cleanup() override { ++cleanups; }

private:
    const bool m_startupResult;
    const int m_runResult;
};

// A loop that sleeps until woken, the way command-style threads do.
class SleepingThread : public comn::Thread {
public:
    ~SleepingThread() override { stop(); }

    comn::Event started{true, false};
    std::atomic<int> bodies{0};
    std::atomic<int> bodiesEnded{0};
    std::atomic<int> doStops{0};
    std::atomic<unsigned> idSeenInside{0};
    std::atomic<bool> currentInside{false};

protected:
    int run() override
    {
        ++bodies;
        // Taken from the system on the new thread itself, to be compared with what getThreadId
        // reports from outside.
        idSeenInside = unsigned(syscall(SYS_gettid));
        currentInside = isCurrentThread();
        started.set();
        while (!getExitFlag())
            m_wake.wait();  // untimed: only doStop ends it
        // Clears the wake that doStop left behind, so that a restarted thread sleeps again until
        // its own stop.
        m_wake.reset();
        ++bodiesEnded;
        return 3;
    }
    void doStop() override
    {
        ++doStops;
        m_wake.set();
    }

private:
    comn::Event m_wake{true, false};
};

// Runs until the test opens the gate.
class GatedThread : public comn::Thread {
public:
    ~GatedThread() override
    {
        // The body waits without a time limit and doStop is not overridden here, so stop alone
        // would never return. The gate must open first.
        gate.set();
        stop();
    }
    comn::Event gate{true, false};

protected:
    int run() override
    {
        gate.wait();
        return 0;
    }
};

TEST(ThreadTest, StartupAndRunResultsGiveTheExitCode)
{
    struct Row {
        bool startup;
        int run;
        int exitCode;
        bool runCalled;
    };
    const Row rows[] = {
        {true, 0, 0, true},
        {true, 7, 7, true},
        {true, -5, -5, true},
        {false, 7, 1, false},  // failed startup: code 1, no run, cleanup still runs
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "startup " << row.startup << ", run " << row.run);
        ScriptedThread thread(row.startup, row.run);
        ASSERT_TRUE(thread.start());
        // -1 waits without a limit, 0 only asks, and a positive value is a limit in milliseconds.
        EXPECT_TRUE(thread.join(-1));
        EXPECT_EQ(thread.getExitCode(), row.exitCode);
        EXPECT_EQ(thread.startups, 1);
        EXPECT_EQ(thread.runs, row.runCalled ? 1 : 0);
        EXPECT_EQ(thread.cleanups, 1);
        EXPECT_FALSE(thread.isRunning());
        EXPECT_TRUE(thread.join(0)) << "an idle object joins at once";
        EXPECT_EQ(thread.getThreadId(), 0u);
    }
}

TEST(ThreadTest, StopWakesTheLoopAndReturnsAfterItEnded)
{
    SleepingThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.started.wait(kGenerous_ms));
    EXPECT_TRUE(thread.isRunning());
    EXPECT_EQ(thread.getThreadId(), thread.idSeenInside.load());
    EXPECT_TRUE(thread.currentInside);
    EXPECT_FALSE(thread.isCurrentThread());

    thread.stop();
    EXPECT_EQ(thread.doStops, 1);
    EXPECT_EQ(thread.bodiesEnded, 1) << "stop returns only after the body ended";
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getExitCode(), 3);
    EXPECT_TRUE(thread.getExitFlag());
}

TEST(ThreadTest, StartWhileRunningIsRefusedAndRestartRunsAgain)
{
    SleepingThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.started.wait(kGenerous_ms));
    EXPECT_FALSE(thread.start()) << "one thread per object";
    thread.stop();

    // Must come before the second start; otherwise the wait below could be satisfied by the signal
    // of the first run.
    thread.started.reset();
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.getExitFlag()) << "start clears the exit flag";
    ASSERT_TRUE(thread.started.wait(kGenerous_ms));
    thread.stop();
    EXPECT_EQ(thread.bodies, 2);
    EXPECT_EQ(thread.bodiesEnded, 2);
}

TEST(ThreadTest, TimedJoinReportsWhetherTheThreadEnded)
{
    GatedThread thread;
    ASSERT_TRUE(thread.start());
    // The body is held at the gate, so both joins must report false; a join that timed out leaves
    // the thread running and may be repeated.
    EXPECT_FALSE(thread.join(0));
    EXPECT_FALSE(thread.join(20));
    EXPECT_TRUE(thread.isRunning());
    thread.gate.set();
    EXPECT_TRUE(thread.join(int(kGenerous_ms)));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.join(0));
}

TEST(ThreadTest, ConcurrentJoinsAllSeeTheEnd)
{
    GatedThread thread;
    ASSERT_TRUE(thread.start());
    std::atomic<int> joined{0};
    std::thread joiners[3];
    for (auto& j : joiners)
        j = std::thread([&] {
            if (thread.join(-1))
                ++joined;
        });
    // Opened without waiting for the joiners, so some may call join before the thread ends and
    // others after it. All three must get true.
    thread.gate.set();
    for (auto& j : joiners)
        j.join();
    EXPECT_EQ(joined, 3);
}

// A stop that comes before the new thread is scheduled must not skip the body: what it does on
// its way out (a last event, draining a queue) is part of what start() promised. Stopping at
// once wins that race nearly every time; the loop makes sure it is met.
TEST(ThreadTest, AStopRightAfterStartStillRunsStartupRunAndCleanupOnce)
{
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        ScriptedThread thread(true, 4);
        ASSERT_TRUE(thread.start());
        thread.stop();
        EXPECT_EQ(thread.startups, 1);
        EXPECT_EQ(thread.runs, 1);
        EXPECT_EQ(thread.cleanups, 1);
        EXPECT_EQ(thread.getExitCode(), 4);
        EXPECT_FALSE(thread.isRunning());
    }
}

TEST(ThreadTest, StopOnAnIdleObjectSetsTheFlagAndCallsDoStop)
{
    SleepingThread thread;
    // The flag stays set on the idle object; a later start clears it.
    thread.stop();
    EXPECT_TRUE(thread.getExitFlag());
    EXPECT_EQ(thread.doStops, 1);
    EXPECT_EQ(thread.bodies, 0);
}

class SelfStoppingThread : public comn::Thread {
protected:
    int run() override
    {
        // Returns at once with the flag set, so the exit code is 5; 6 would mean that the flag was
        // not set.
        stop();  // must not wait for itself
        return getExitFlag() ? 5 : 6;
    }
};

TEST(ThreadTest, StopFromTheThreadItselfDoesNotJoin)
{
    SelfStoppingThread thread;
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.join(-1));
    EXPECT_EQ(thread.getExitCode(), 5);
}

// Signals an event when the thread that touched it has ended entirely.
struct ThreadExitSignal {
    comn::Event* ended = nullptr;
    ~ThreadExitSignal()
    {
        if (ended)
            ended->set();
    }
};
// Each thread has its own copy, destroyed when that thread exits, which is after run and cleanup
// have returned. The event thus shows the end of the thread and not just of its body.
thread_local ThreadExitSignal t_exitSignal;

// Reads only the base's flag, so it stays sound while the base destructor waits for it.
class FlagPollingThread : public comn::Thread {
public:
    FlagPollingThread(comn::Event& started, comn::Event& exited) : m_started(started), m_exited(exited) {}

protected:
    int run() override
    {
        // The pointer is copied out of the object, so the signal still works at thread exit, when
        // the object may be gone. The event itself belongs to the test and must outlive the
        // thread.
        t_exitSignal.ended = &m_exited;
        m_started.set();
        while (!getExitFlag())
            std::this_thread::yield();
        return 0;
    }

private:
    comn::Event& m_started;
    comn::Event& m_exited;
};

TEST(ThreadTest, DestructorNeverLeavesARunningOrUnjoinedThread)
{
    comn::Event started(true, false);
    comn::Event exited(true, false);
    auto running = std::make_unique<FlagPollingThread>(started, exited);
    ASSERT_TRUE(running->start());
    // Ensures that the body is past its last use of m_started before the object is destroyed; from
    // then on it touches only the base's flag.
    ASSERT_TRUE(started.wait(kGenerous_ms));
    EXPECT_FALSE(exited.wait(0));
    running.reset();  // asks the thread to end and waits for it
    EXPECT_TRUE(exited.wait(0)) << "the thread had ended entirely when the destructor returned";

    // Ended on its own but never joined: the destructor reaps it (a thread left unjoined
    // shows as a leak under the sanitizers).
    auto ended = std::make_unique<ScriptedThread>(true, 7);
    ASSERT_TRUE(ended->start());
    // isRunning turns false without a join, and the exit code can already be read then.
    while (ended->isRunning())
        std::this_thread::yield();
    EXPECT_EQ(ended->getExitCode(), 7);
    ended.reset();
}

// Owns itself: the thread deletes its object on its way out.
class SelfDeletingThread : public comn::Thread {
public:
    enum class Where { Run, Cleanup };
    SelfDeletingThread(Where where, comn::Event& ended) : m_where(where), m_ended(ended) {}

protected:
    int run() override
    {
        // Set before the object can be deleted, since m_ended may not be read afterwards.
        t_exitSignal.ended = &m_ended;
        if (m_where == Where::Run)
            delete this;
        // Reached even after the deletion in Run; it uses no member, so nothing of the freed
        // object is read.
        return 0;
    }
    void cleanup() override
    {
        if (m_where == Where::Cleanup)
            delete this;
    }

private:
    const Where m_where;
    comn::Event& m_ended;
};

TEST(ThreadTest, ThreadMayDestroyItsOwnObject)
{
    for (auto where : {SelfDeletingThread::Where::Run, SelfDeletingThread::Where::Cleanup}) {
        SCOPED_TRACE(where == SelfDeletingThread::Where::Run ? "in run" : "in cleanup");
        comn::Event ended(true, false);
        auto* thread = new SelfDeletingThread(where, ended);
        // From here the thread owns the object and may have deleted it already, so the pointer
        // must not be used again.
        ASSERT_TRUE(thread->start());
        // Nothing of the object may be touched after it is gone (ASan watches).
        ASSERT_TRUE(ended.wait(kGenerous_ms));
    }
}

class StackProbeThread : public comn::Thread {
public:
    size_t stackSeen = 0;

protected:
    int run() override
    {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return 1;
        // Reads the size the running thread really has, not the one that was requested. The plain
        // member is read by the test only after join, so no lock is needed.
        pthread_attr_getstacksize(&attr, &stackSeen);
        pthread_attr_destroy(&attr);
        return 0;
    }
};

TEST(ThreadTest, StackSizeIsRaisedToTheMinimum)
{
    // 1 is far below the system minimum, and 1048577 is no multiple of the page size, so it must
    // not be rounded down. getStackSize still returns the request unchanged; only the real stack
    // is larger.
    const int requests[] = {1, 100000, 1024 * 1024 + 1};
    for (int request : requests) {
        SCOPED_TRACE(request);
        StackProbeThread thread;
        thread.setStackSize(request);
        EXPECT_EQ(thread.getStackSize(), request);
        ASSERT_TRUE(thread.start());
        ASSERT_TRUE(thread.join(-1));
        EXPECT_EQ(thread.getExitCode(), 0);
        EXPECT_GE(thread.stackSeen, size_t(request));
        EXPECT_GE(thread.stackSeen, size_t(PTHREAD_STACK_MIN));
    }
}

}  // namespace
