/*
 * Implements the store's clock with the C library's time and the event's own timed wait.
 */
#include "StoreClock.h"

#include <ctime>

namespace av {

namespace {

class SystemStoreClock : public StoreClock {
public:
    int64_t now_s() override { return static_cast<int64_t>(std::time(nullptr)); }
    bool waitFor(comn::Event& wake, int64_t timeout_ms) override { return wake.wait(timeout_ms); }
};

}  // namespace

std::shared_ptr<StoreClock> StoreClock::system()
{
    // Initialised once, even when several threads ask first together.
    static const std::shared_ptr<StoreClock> clock = std::make_shared<SystemStoreClock>();
    return clock;
}

}  // namespace av
