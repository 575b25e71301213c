#pragma once

#include <functional>

namespace av {

// A source whose blocking reads give way to the player's commands: a read that has waited
// for data a short while answers -11 (try again) once a command is pending, with the stream
// data already received kept for the next read.
//
// Threads: setCommandPending is called on the player's command thread before reading starts;
// the predicate is called on the reading thread (the same command thread).
class CommandAwareSource {
public:
    virtual ~CommandAwareSource() = default;
    virtual void setCommandPending(std::function<bool()> pending) = 0;
};

}  // namespace av
