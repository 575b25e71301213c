#include "TimeHelper.h"
#include "TimePoint.h"

#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

TEST(TimePointTest, ValidOnlyWhenBothMembersAreSet) {
    av::TimePoint point;
    EXPECT_FALSE(point.isValid());
    point.set(100, 0);
    EXPECT_FALSE(point.isValid());
    point.set(0, 100);
    EXPECT_FALSE(point.isValid());
    point.set(100, 200);
    EXPECT_TRUE(point.isValid());
    // A clock point of audio that belongs to no frame has no time.
    EXPECT_FALSE(av::TimePoint(100, AV_NOPTS_VALUE).isValid());

    av::TimePoint copy;
    copy.assign(point);
    EXPECT_EQ(copy.clock, 100);
    EXPECT_EQ(copy.pts, 200);
    copy.reset();
    EXPECT_EQ(copy.clock, 0);
    EXPECT_EQ(copy.pts, 0);
}

TEST(TimePointTest, OffsetIsMediaAdvanceMinusClockAdvance) {
    const av::TimePoint start(1'000'000, 5'000'000);
    // Media ran 40 ms ahead while the clock moved 30 ms.
    const av::TimePoint later(1'030'000, 5'040'000);
    EXPECT_EQ(later.offset(start), 10'000);
    EXPECT_EQ(start.offset(later), -10'000);
    // Kept in 64 bits, saturated at its ends.
    const av::TimePoint far(0, int64_t(1) << 32 | 7);
    EXPECT_EQ(far.offset(av::TimePoint()), int64_t(1) << 32 | 7);
    EXPECT_EQ(av::TimePoint(0, INT64_MAX).offset(av::TimePoint(0, -1)), INT64_MAX);
    EXPECT_EQ(av::TimePoint(INT64_MAX, 0).offset(av::TimePoint(INT64_MIN, 0)), INT64_MIN);
}

TEST(TimePointTest, RescaleRoundsToNearest) {
    av::TimePoint point(1500, 2499);
    point.rescale(1, 1000);
    EXPECT_EQ(point.clock, 2);  // 1.5 rounds away from zero
    EXPECT_EQ(point.pts, 2);
    av::TimePoint scaled(3, 7);
    scaled.rescale(90000, 1);
    EXPECT_EQ(scaled.clock, 270000);
    EXPECT_EQ(scaled.pts, 630000);
}

TEST(TimeHelperTest, ClocksAreMicrosecondsAndRelativeNeverGoesBack) {
    // 2020-01-01 in microseconds: the wall clock is in microseconds since 1970.
    EXPECT_GT(util::TimeHelper::now(), int64_t(1'577'836'800) * 1'000'000);
    int64_t previous = util::TimeHelper::relative();
    for (int i = 0; i < 1000; ++i) {
        const int64_t current = util::TimeHelper::relative();
        ASSERT_GE(current, previous);
        previous = current;
    }
}

}  // namespace
