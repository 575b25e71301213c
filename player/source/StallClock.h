#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace av {

// How long an origin has gone without data, counted only while it is being waited on: every
// call into it (a read, or a request such as a network stream's pause or play) adds the time
// it took until data comes; time between calls (the host paused, the queue full) adds nothing.
// So one budget covers a read that waits and the requests that wait around it: a request to a
// peer that has stopped answering uses up the same time-out as a read would, not one of its own.
//
// Time is an argument (microseconds on one monotonic clock). Threads: begin, end and reset come
// from the thread that calls the origin; silence_us may be called from any thread (the origin's
// interrupt callback), so the state is atomic.
class StallClock {
public:
    // A call into the origin starts at now_us.
    void begin(int64_t now_us);
    // The call ends at now_us; gotData: it brought data, which restarts the count.
    void end(int64_t now_us, bool gotData);
    // Forgets what was counted (the origin was reset: a seek).
    void reset();
    // The time counted so far, including the call in progress.
    int64_t silence_us(int64_t now_us) const;

private:
    static constexpr int64_t kNoCall = std::numeric_limits<int64_t>::min();

    // What the calls since the last data took, before the one in progress.
    std::atomic<int64_t> before_us_{0};
    // When the call in progress began; kNoCall outside a call.
    std::atomic<int64_t> callSince_us_{kNoCall};
};

}  // namespace av
