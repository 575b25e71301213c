#include "CommandThread.h"

#include <utility>

namespace util {

namespace {
const CommandParam kDefaultParam;
}  // namespace

Command& Command::addParam(const CommandParam& param)
{
    if (m_paramCount < kMaxParams) {
        m_params[m_paramCount] = param;
        ++m_paramCount;
    }
    return *this;
}

const CommandParam& Command::getParam(int index) const
{
    if (index >= 0 && index < m_paramCount)
        return m_params[index];
    return kDefaultParam;
}

CommandThread::CommandThread() : m_event(true, false) {}

CommandThread::~CommandThread()
{
    // Owners shut down first. Should one forget, wake and join the loop while the queue
    // and the event still exist, rather than leave it sleeping on freed members.
    if (isRunning())
        stop();
    clearCommands();
}

void CommandThread::postCommand(const Command& command)
{
    {
        comn::AutoLock lock(m_queueLock);
        m_queue.push_back(command);
    }
    m_event.set();
}

void CommandThread::postCommand(int type)
{
    postCommand(Command(type));
}

bool CommandThread::fetchCommand(Command& out)
{
    comn::AutoLock lock(m_queueLock);
    if (m_queue.empty())
        return false;
    out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

bool CommandThread::hasCommand()
{
    comn::AutoLock lock(m_queueLock);
    return !m_queue.empty();
}

void CommandThread::clearCommands()
{
    // Commands are destroyed outside the lock; their parameters are plain values, but this
    // keeps the lock's span to the queue itself.
    std::deque<Command> dropped;
    {
        comn::AutoLock lock(m_queueLock);
        dropped.swap(m_queue);
    }
}

void CommandThread::signal()
{
    m_event.set();
}

bool CommandThread::waitCommand(unsigned ms)
{
    const int64_t timeout_ms = ms == kInfinite ? comn::Event::kInfinite : int64_t(ms);
    if (!m_event.wait(timeout_ms))
        return false;
    m_event.reset();
    return true;
}

bool CommandThread::processCommand()
{
    Command command;
    if (!fetchCommand(command))
        return false;
    onCommand(command);
    return true;
}

void CommandThread::shutdown()
{
    if (isRunning())
        stop();
    clearCommands();
}

int CommandThread::run()
{
    while (!getExitFlag()) {
        if (!processCommand())
            onIdle();
    }
    return 0;
}

void CommandThread::doStop()
{
    signal();
}

void CommandThread::onIdle()
{
    waitCommand(kIdleWait_ms);
}

}  // namespace util
