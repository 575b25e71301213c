#pragma once

#include <cstdint>

namespace util {

// Microsecond clocks. Pacing and the renders read `relative`, which never goes back.
class TimeHelper {
public:
    virtual ~TimeHelper() = default;

    // Wall clock, microseconds since 1970.
    static int64_t now();
    // Monotonic clock in microseconds from an arbitrary origin.
    static int64_t relative();

private:
    TimeHelper() = default;
};

}  // namespace util
