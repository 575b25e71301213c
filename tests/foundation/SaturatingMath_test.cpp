/*
 * Runs the 64-bit add, subtract and multiply helpers and the clamps over values at and next to
 * their limits. Each row holds two operands and the three expected results, so one pair checks all
 * the operations.
 */
#include "SaturatingMath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

TEST(SaturatingMathTest, ResultsStickAtTheLimits) {
    const struct {
        int64_t a;
        int64_t b;
        int64_t sum;
        int64_t difference;
        int64_t product;
    } rows[] = {
        {2, 3, 5, -1, 6},
        {-2, 3, 1, -5, -6},
        {INT64_MAX, 1, INT64_MAX, INT64_MAX - 1, INT64_MAX},
        {INT64_MAX, -1, INT64_MAX - 1, INT64_MAX, -INT64_MAX},
        {INT64_MIN, -1, INT64_MIN, INT64_MIN + 1, INT64_MAX},
        {INT64_MIN, 1, INT64_MIN + 1, INT64_MIN, INT64_MIN},
        {INT64_MAX, INT64_MIN, -1, INT64_MAX, INT64_MIN},
        {INT64_MIN, INT64_MAX, -1, INT64_MIN, INT64_MIN},
        {INT64_MAX / 1000 + 1, 1000, INT64_MAX / 1000 + 1001, INT64_MAX / 1000 - 999, INT64_MAX},
        {0, INT64_MIN, INT64_MIN, INT64_MAX, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a << ", " << row.b);
        EXPECT_EQ(util::saturatingAdd(row.a, row.b), row.sum);
        EXPECT_EQ(util::saturatingSub(row.a, row.b), row.difference);
        EXPECT_EQ(util::saturatingMul(row.a, row.b), row.product);
    }
    EXPECT_EQ(util::clampToInt32(int64_t{INT32_MAX} + 1), INT32_MAX);
    EXPECT_EQ(util::clampToInt32(int64_t{INT32_MIN} - 1), INT32_MIN);
    EXPECT_EQ(util::clampToInt32(-7), -7);
    EXPECT_EQ(util::clampTo(99999, 0, 16384), 16384);
    EXPECT_EQ(util::clampTo(-5, 0, 16384), 0);
    // Clamped timestamps never reach the no-value mark, and their difference never overflows.
    EXPECT_EQ(util::clampTimestamp(INT64_MIN), -util::kMaxTimestamp);
    // The limits are symmetric: the smallest input above gives exactly the negative of this one.
    EXPECT_EQ(util::clampTimestamp(INT64_MAX), util::kMaxTimestamp);
    EXPECT_EQ(util::clampTimestamp(-42), -42);
}

}  // namespace
