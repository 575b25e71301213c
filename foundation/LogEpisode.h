#pragma once

#include <cstdint>

namespace comn {

// Turns a condition that is met again and again (at every packet, audio callback or periodic
// check) into two log lines: one when it starts and one when it ends, with how often it was met
// in between. A condition met again before it has stayed away for the quiet time belongs to the
// same episode, so a shortage that comes and goes every 100 ms is one episode, not hundreds.
// Time is an argument: the owner passes its own clock, and tests pass theirs.
//
// Not thread-safe: its owner uses it on one thread or under its own lock.
class LogEpisode {
public:
    explicit LogEpisode(int64_t quiet_us) : quiet_us_(quiet_us) {}

    // The condition is met at now_us. True when this starts an episode: log its start.
    bool met(int64_t now_us);

    // The condition is not met at now_us. True when this ends the episode because the condition
    // has stayed away for the quiet time since it was last met: log its end with count().
    bool clear(int64_t now_us);

    // Ends a running episode at once (its subject is closed or flushed). True when one ran.
    bool end();

    bool active() const { return active_; }

    // How often the condition was met in the running or the last ended episode.
    int64_t count() const { return count_; }

    // From the first to the last time the condition was met in that episode.
    int64_t span_us() const { return last_us_ - first_us_; }

private:
    const int64_t quiet_us_;
    bool active_ = false;
    int64_t count_ = 0;
    int64_t first_us_ = 0;
    int64_t last_us_ = 0;
};

}  // namespace comn
