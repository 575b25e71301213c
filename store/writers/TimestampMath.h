#pragma once

// Arithmetic on timestamps that came from outside (cameras, files): it saturates instead of
// overflowing. Stateless; any thread.

#include <algorithm>
#include <cstdint>

namespace av {

// Kept inside this range, input timestamps leave the no-value mark (INT64_MIN) to mean that,
// and their differences fit in 64 bits.
constexpr int64_t kMaxTimestamp = int64_t(1) << 60;

inline int64_t clampTimestamp(int64_t ts)
{
    return std::max(-kMaxTimestamp, std::min(ts, kMaxTimestamp));
}

inline int64_t satAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN + 1;
}

inline int64_t satSub(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? INT64_MAX : INT64_MIN + 1;
}

}  // namespace av
