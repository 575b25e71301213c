#pragma once

// A thread that carries out posted commands one at a time, in posting order, and calls an
// idle handler whenever its queue is empty.
//
// Any thread may post, fetch, clear or signal. The queue lock is held only while the queue
// is touched, never while a command runs, so onCommand may post further commands.
// onCommand and onIdle run only on the command thread. A post sets the wake-up event after
// its push, and the event is reset only after a wait succeeds, so a command posted while
// the thread sleeps is never left waiting. The owner calls shutdown() (or stop()) before
// destroying the object.

#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>

#include "CriticalSection.h"
#include "Event.h"
#include "Thread.h"

namespace util {

// One tagged command parameter. A getter reads the value as its own kind without looking
// at the tag: a caller reads the kind that it posted.
class CommandParam {
public:
    enum Type : int32_t { kBool = 0, kInt = 1, kInt64 = 2, kFloat = 3, kDouble = 4, kString = 5, kPointer = 6 };

    CommandParam() : m_type(kInt), m_value(0) {}
    CommandParam(bool v) : m_type(kBool), m_value(0) { store(v); }

    // Integers and enumerations of at most 32 bits are ints, wider ones int64 (int64_t,
    // long long, size_t...).
    template <typename T,
              std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool>) ||
                                   std::is_enum_v<T>,
                               int> = 0>
    CommandParam(T v) : m_type(sizeof(T) <= sizeof(int32_t) ? kInt : kInt64), m_value(0)
    {
        if (sizeof(T) <= sizeof(int32_t))
            store(static_cast<int32_t>(v));
        else
            store(static_cast<int64_t>(v));
    }

    CommandParam(float v) : m_type(kFloat), m_value(0) { store(v); }
    CommandParam(double v) : m_type(kDouble), m_value(0) { store(v); }

    // Text is copied; a null C string gives an empty text.
    CommandParam(const char* text) : m_type(kString), m_value(0), m_text(text ? text : "") {}
    CommandParam(const std::string& text) : m_type(kString), m_value(0), m_text(text) {}

    // Any other object pointer; char pointers are text.
    template <typename T, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char>, int> = 0>
    CommandParam(T* p) : m_type(kPointer), m_value(0)
    {
        store(const_cast<void*>(static_cast<const volatile void*>(p)));
    }
    CommandParam(std::nullptr_t) : m_type(kPointer), m_value(0) {}

    int32_t getType() const { return m_type; }

    bool getBool() const { return load<bool>(); }
    int32_t getInt() const { return load<int32_t>(); }
    int64_t getInt64() const { return load<int64_t>(); }
    float getFloat() const { return load<float>(); }
    double getDouble() const { return load<double>(); }
    std::string getString() const { return m_text; }
    void* getPointer() const { return load<void*>(); }

private:
    // The value lives in 8 raw bytes, read back by copy, so reading another kind than the
    // one stored is defined (it reinterprets the bytes).
    template <typename T>
    void store(T v)
    {
        static_assert(sizeof(T) <= sizeof(m_value), "value too wide");
        __builtin_memcpy(&m_value, &v, sizeof(T));
    }
    template <typename T>
    T load() const
    {
        T v;
        __builtin_memcpy(&v, &m_value, sizeof(T));
        return v;
    }

    int32_t m_type;
    uint64_t m_value;
    std::string m_text;
};

// A command number with up to four parameters. A parameter that was not added reads as
// the default parameter (int 0, empty text).
class Command {
public:
    static constexpr int kMaxParams = 4;

    Command() : m_type(0), m_paramCount(0) {}
    explicit Command(int type) : m_type(type), m_paramCount(0) {}

    int getType() const { return m_type; }
    int getParamCount() const { return m_paramCount; }

    // Adds a parameter; a fifth one is dropped without notice.
    Command& addParam(const CommandParam& param);

    const CommandParam& getParam(int index) const;
    const CommandParam& operator[](int index) const { return getParam(index); }

private:
    int32_t m_type;
    int32_t m_paramCount;
    CommandParam m_params[kMaxParams];
};

class CommandThread : public comn::Thread {
public:
    // How long the default idle handler sleeps when nothing wakes it.
    static constexpr unsigned kIdleWait_ms = 10000;
    // waitCommand() without limit.
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    CommandThread();
    // Drops queued commands. Call shutdown() first: by the time this runs the subclass is
    // gone, so a thread still running is only woken and joined as a last resort.
    ~CommandThread() override;

    // Appends a copy at the back of the queue, then wakes the thread.
    void postCommand(const Command& command);
    void postCommand(int type);

    // Takes the front command into out; false when the queue is empty.
    bool fetchCommand(Command& out);
    // True when a command waits in the queue (the wake-up may also be left over from one
    // already run).
    bool hasCommand();
    void clearCommands();

    // Wakes an idle wait.
    void signal();
    // Waits up to ms (kInfinite: without limit) for a wake-up; resets it and answers true
    // when one came, false on time-out.
    bool waitCommand(unsigned ms);
    // Runs the front command, if any, through onCommand; true when one ran.
    bool processCommand();

    // Stops a running thread (exit flag, wake, join), then drops the commands not run.
    void shutdown();

protected:
    // Runs commands until the exit flag is set; between them, with an empty queue, onIdle.
    int run() override;
    // Wakes the idle wait; overrides call it too.
    void doStop() override;
    virtual void onCommand(Command& command) = 0;
    // Default: sleeps until woken, at most kIdleWait_ms. An override must return promptly or
    // watch the wake-up itself (waitCommand), since commands are taken only between calls.
    virtual void onIdle();

private:
    comn::CriticalSection m_queueLock;
    comn::Event m_event;
    std::deque<Command> m_queue;  // guarded by m_queueLock
};

}  // namespace util
