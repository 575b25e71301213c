/*
 * Supplies the default clock, a callable returning the system time in microseconds since its
 * epoch.
 */
#include "WallClock.h"

#include <chrono>

namespace pranel {

WallClock systemWallClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

}  // namespace pranel
