#pragma once

#include <cstdint>
#include <functional>

namespace pranel {

// Microseconds since 1970 (UTC). Time-stamp items read the time only through
// one of these, so tests can hand in a clock they move themselves.
using WallClock = std::function<int64_t()>;

WallClock systemWallClock();

}  // namespace pranel
