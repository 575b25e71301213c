#pragma once

// Arithmetic on timestamps, durations and lengths that came from outside (files, peers,
// hosts): results beyond the type's range stick at its limit instead of overflowing, so a
// hostile value gives a clamped time, never undefined behaviour or a wrapped sign.
// Pure functions: any thread.

#include <cstdint>
#include <limits>

namespace util {

inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

inline int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return difference;
}

inline int64_t saturatingMul(int64_t a, int64_t b) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                  : std::numeric_limits<int64_t>::max();
    }
    return product;
}

// `value` clamped into [low, high].
inline int64_t clampTo(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

// Outside timestamps are kept within this range, so the no-value mark (INT64_MIN) keeps its
// meaning and the difference of any two fits in 64 bits.
constexpr int64_t kMaxTimestamp = int64_t(1) << 60;

inline int64_t clampTimestamp(int64_t ts) {
    return clampTo(ts, -kMaxTimestamp, kMaxTimestamp);
}

inline int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(clampTo(value, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max()));
}

}  // namespace util
