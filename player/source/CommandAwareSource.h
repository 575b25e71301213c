#pragma once

#include <functional>

namespace av {

// A source whose reads give way to the player's commands: a read with nothing to hand out
// answers -11 (try again) once a command is pending. The source goes on receiving meanwhile
// (nothing is cut or lost); what comes is the next read's.
//
// Threads: setCommandPending is called on the player's command thread before reading starts;
// the predicate is called on the thread that calls read (the same command thread).
class CommandAwareSource {
public:
    virtual ~CommandAwareSource() = default;
    virtual void setCommandPending(std::function<bool()> pending) = 0;
};

}  // namespace av
