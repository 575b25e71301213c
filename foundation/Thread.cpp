#include "Thread.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace comn {

namespace {

// Set by the destructor when a thread destroys its own object, so that the procedure, on
// that same thread, touches nothing of the object afterwards.
thread_local bool t_ownObjectDestroyed = false;

unsigned currentThreadId()
{
    return unsigned(syscall(SYS_gettid));
}

size_t effectiveStackSize(int requested)
{
    size_t size = size_t(requested);
    const size_t minimum = PTHREAD_STACK_MIN;
    if (size < minimum)
        size = minimum;
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    const size_t pageSize = size_t(page);
    return (size + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

Thread::Thread()
    : m_stackSize(0), m_threadId(0), m_exitFlag(false), m_handle(), m_joinable(false), m_running(false), m_exitCode(0)
{
}

Thread::~Thread()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_joinable)
        return;
    if (pthread_equal(pthread_self(), m_handle)) {
        // The thread destroys its own object: nobody is left to join it.
        pthread_detach(m_handle);
        m_joinable = false;
        t_ownObjectDestroyed = true;
        return;
    }
    // The owner should have stopped it; at least never leave it running against freed memory.
    m_exitFlag.store(true);
    m_ended.wait(lock, [this] { return !m_running; });
    reapLocked();
}

bool Thread::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running)
        return false;
    reapLocked();

    m_exitFlag.store(false);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (m_stackSize > 0)
        pthread_attr_setstacksize(&attr, effectiveStackSize(m_stackSize));

    m_running = true;
    const int rc = pthread_create(&m_handle, &attr, &Thread::threadProc, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        m_running = false;
        return false;
    }
    m_joinable = true;
    return true;
}

void Thread::stop()
{
    m_exitFlag.exchange(true);
    doStop();
    if (isCurrentThread())
        return;
    join(-1);
}

bool Thread::join(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_joinable)
        return true;
    if (pthread_equal(pthread_self(), m_handle))
        return !m_running;  // a thread cannot wait for itself

    auto ended = [this] { return !m_running; };
    if (ms < 0) {
        m_ended.wait(lock, ended);
    } else if (!m_ended.wait_for(lock, std::chrono::milliseconds(ms), ended)) {
        return false;
    }
    reapLocked();
    return true;
}

bool Thread::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

bool Thread::isCurrentThread() const
{
    const unsigned id = m_threadId.load();
    return id != 0 && id == currentThreadId();
}

int Thread::getExitCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
}

bool Thread::startup()
{
    return true;
}

void Thread::cleanup() {}

void Thread::doStop() {}

void Thread::reapLocked()
{
    // Only called once the procedure has finished, so this waits at most for its return.
    if (!m_joinable)
        return;
    pthread_join(m_handle, nullptr);
    m_joinable = false;
}

void* Thread::threadProc(void* self)
{
    static_cast<Thread*>(self)->procedure();
    return nullptr;
}

void Thread::procedure()
{
    t_ownObjectDestroyed = false;
    m_threadId.store(currentThreadId());
    // Even when stop() came first: the body's way out is part of what start() promised.
    const bool started = startup();
    if (t_ownObjectDestroyed)
        return;
    const int code = started ? run() : 1;
    if (t_ownObjectDestroyed)
        return;
    cleanup();
    if (t_ownObjectDestroyed)
        return;
    m_threadId.store(0);
    // Last touch of the object: a joiner may destroy it as soon as the lock is released.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exitCode = code;
    m_running = false;
    m_ended.notify_all();
}

}  // namespace comn
