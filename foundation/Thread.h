#pragma once

// Base of every worker thread. A subclass supplies run() (the body, whose result is the
// exit code) and may override startup() and cleanup(), which run on the new thread around
// run(), and doStop(), which stop() calls on the stopping thread to wake the body.
//
// On the new thread: startup(); when it answers true run() gives the exit code, when false
// the code is 1 and run() is skipped; cleanup() runs in both cases. Then the object counts as
// idle again and can be started anew (start() clears the exit flag). A thread that start()
// answered true for always gets this far, even when stop() came before it was scheduled:
// run() then finds the exit flag set at once, but what a body does on its way out (a last
// event, draining a queue) is never skipped.
//
// Threads: start, stop, join, isRunning and the flag accessors are safe from any thread.
// The body polls getExitFlag() (or is woken by doStop) and returns. doStop must never wait
// for the worker. stop() from the worker itself sets the flag and calls doStop but does not
// join. The owner stops (or joins) the thread before destroying the object; the destructor
// still asks a running thread to end and waits for it, so no thread outlives its object
// unjoined. A thread may destroy its own object as the last act of startup, run or cleanup:
// it is then detached and touches nothing of the object afterwards.
//
// start() and stop() are deliberately not virtual: subclasses also implement interfaces
// with their own stop().

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace comn {

class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Clears the exit flag and creates the thread. False, starting nothing, when a thread of
    // this object still runs or the system cannot create one.
    bool start();

    // Sets the exit flag, calls doStop(), then waits without limit for the thread to end
    // (not when called from the thread itself). On an idle object only flag and doStop().
    void stop();

    // True at once when the object has no thread; else waits up to ms milliseconds (a
    // negative ms waits without limit) and answers whether the thread ended in time.
    bool join(int ms);

    // From start() until the thread procedure has finished (after cleanup()).
    bool isRunning() const;
    // Whether the calling thread is this object's running thread.
    bool isCurrentThread() const;

    bool getExitFlag() const { return m_exitFlag.load(); }
    void setExitFlag(bool exit) { m_exitFlag.store(exit); }

    // Exit code of the last thread that ended (0 before any).
    int getExitCode() const;
    // Kernel thread id of the running thread, 0 when none.
    unsigned getThreadId() const { return m_threadId.load(); }

    // Bytes of stack for threads started from now on; 0 = the system default. Smaller
    // values are raised to the system minimum and sizes are rounded up to whole pages.
    void setStackSize(int bytes) { m_stackSize = bytes; }
    int getStackSize() const { return m_stackSize; }

protected:
    virtual int run() = 0;
    virtual bool startup();
    virtual void cleanup();
    virtual void doStop();

private:
    static void* threadProc(void* self);
    void procedure();
    // Reaps a finished thread; m_mutex held.
    void reapLocked();

    int m_stackSize;
    std::atomic<unsigned> m_threadId;
    std::atomic<bool> m_exitFlag;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    pthread_t m_handle;
    bool m_joinable;  // a created thread not yet reaped with pthread_join
    bool m_running;   // its procedure has not finished
    int m_exitCode;
};

}  // namespace comn
