#pragma once

// The store's clock: the wall time in seconds and the waits of its timed threads. Tests hand
// in their own clock so that time-dependent rules run exactly and nothing sleeps.
//
// Threading: an implementation is called from any store thread at once.

#include <cstdint>
#include <memory>

#include "Event.h"

namespace av {

class StoreClock {
public:
    virtual ~StoreClock() = default;

    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t now_s() = 0;

    // Waits until `wake` is set or timeout_ms have passed; true when woken. Leaves the event
    // as it is (the caller resets it).
    virtual bool waitFor(comn::Event& wake, int64_t timeout_ms) = 0;

    // The system's clock (time(), a timed wait on the event); one shared instance.
    static std::shared_ptr<StoreClock> system();
};

}  // namespace av
