#include "PacingPolicy.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

using av::PacingPolicy;
using av::TimePoint;

// Plays packets through the policy on a simulated clock: each packet is read at the current
// time, waits the answered delay (the clock advances by it), then is handed on. Answers the
// hand-on times in milliseconds since the first read.
std::vector<int64_t> handOnTimes(const std::vector<int64_t>& pts_us, int num, int den, int64_t start_us = 5000000) {
    TimePoint anchor;
    int64_t now = start_us;
    std::vector<int64_t> times;
    for (int64_t pts : pts_us) {
        now += PacingPolicy::delayMs(anchor, pts, now, num, den) * 1000;
        times.push_back((now - start_us) / 1000);
    }
    return times;
}

std::vector<int64_t> evenPackets(int count, int64_t step_us = 40000, int64_t first_us = 40000) {
    std::vector<int64_t> pts;
    for (int i = 0; i < count; ++i) {
        pts.push_back(first_us + i * step_us);
    }
    return pts;
}

TEST(PacingPolicyTest, FollowsTimestampsAtEachSpeed) {
    struct Row {
        int num;
        int den;
        double averageIntervalMs;  // over the steady part of the run
    };
    const Row rows[] = {{1, 1, 40.0}, {2, 1, 20.0}, {1, 2, 80.0}, {3, 2, 40.0 / 1.5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "speed " << row.num << "/" << row.den);
        const std::vector<int64_t> times = handOnTimes(evenPackets(203), row.num, row.den);
        // Over the second half of the run, once the start-up lead is spent.
        const double average = static_cast<double>(times[202] - times[102]) / 100.0;
        EXPECT_NEAR(average, row.averageIntervalMs, 0.5);
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_LE(times[i - 1], times[i]);
        }
    }
}

TEST(PacingPolicyTest, AtSpeedOneTheReaderRunsTwoAndAHalfPacketsAhead) {
    const std::vector<int64_t> times = handOnTimes(evenPackets(7), 1, 1);
    // The anchor and the two after it pass at once; packet k then leaves at (k - 2.5) x 40 ms.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 0, 0, 20, 60, 100, 140}));
}

TEST(PacingPolicyTest, JumpsReanchorTheStream) {
    struct Row {
        const char* name;
        int64_t jumpTo_us;
    };
    const int64_t first_us = 3000000;
    const Row rows[] = {{"backwards beyond 2 s", 40000}, {"forwards beyond 2 s", first_us + 10 * 40000 + 2500000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TimePoint anchor;
        int64_t now = 1000000;
        for (int64_t pts : evenPackets(10, 40000, first_us)) {
            now += PacingPolicy::delayMs(anchor, pts, now, 1, 1) * 1000;
        }
        // The jump passes at once and clears the anchor ...
        EXPECT_EQ(PacingPolicy::delayMs(anchor, row.jumpTo_us, now, 1, 1), 0);
        EXPECT_FALSE(anchor.isValid());
        // ... and the next packet anchors anew.
        EXPECT_EQ(PacingPolicy::delayMs(anchor, row.jumpTo_us + 40000, now, 1, 1), 0);
        EXPECT_TRUE(anchor.isValid());
        EXPECT_EQ(anchor.pts, row.jumpTo_us + 40000);
    }
}

// Packet files and pushed packets carry one time per packet: with B-frames the times of a
// stream in decoding order go back at every reordered picture (I0 P3 B1 B2 P6 B4 B5 ...).
TEST(PacingPolicyTest, ReorderedPicturesKeepTheStreamPaced) {
    std::vector<int64_t> pts;
    pts.push_back(40000);
    for (int group = 0; group < 60; ++group) {
        const int64_t base = 40000 + group * 3 * 40000;
        pts.push_back(base + 3 * 40000);  // P
        pts.push_back(base + 1 * 40000);  // B
        pts.push_back(base + 2 * 40000);  // B
    }
    const std::vector<int64_t> times = handOnTimes(pts, 1, 1);
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_LE(times[i - 1], times[i]) << "packet " << i;
    }
    // 181 pictures of 40 ms, read over their 7.2 s less the lead (2.5 steps of the largest
    // forward step, 120 ms), not in one burst.
    EXPECT_GE(times.back(), 180 * 40 - 300 - 40);
    EXPECT_LE(times.back(), 180 * 40);

    // A step back of less than 2 s keeps the anchor where it was.
    TimePoint anchor;
    EXPECT_EQ(PacingPolicy::delayMs(anchor, 400000, 1000000, 1, 1), 0);
    EXPECT_EQ(PacingPolicy::delayMs(anchor, 320000, 1000000, 1, 1), 0);
    EXPECT_TRUE(anchor.isValid());
    EXPECT_EQ(anchor.pts, 400000);
}

TEST(PacingPolicyTest, PacketsWithoutUsableTimeDoNotAnchor) {
    TimePoint anchor;
    EXPECT_EQ(PacingPolicy::delayMs(anchor, 0, 1000000, 1, 1), 0);
    EXPECT_FALSE(anchor.isValid()) << "a zero timestamp never anchors";
    EXPECT_EQ(PacingPolicy::delayMs(anchor, AV_NOPTS_VALUE, 1000000, 1, 1), 0);
    EXPECT_FALSE(anchor.isValid());

    EXPECT_EQ(PacingPolicy::delayMs(anchor, 40000, 1000000, 1, 1), 0);
    const TimePoint before = anchor;
    EXPECT_EQ(PacingPolicy::delayMs(anchor, AV_NOPTS_VALUE, 1000000, 1, 1), 0);
    EXPECT_EQ(anchor.clock, before.clock);
    EXPECT_EQ(anchor.pts, before.pts);
}

TEST(PacingPolicyTest, AReaderFarBehindItsScheduleNeverWaits) {
    // 40 minutes late: the difference does not fit 32 bits of microseconds.
    TimePoint anchor(1000, 40000);
    EXPECT_EQ(PacingPolicy::delayMs(anchor, 80000, 1000 + 2400LL * 1000000, 1, 1), 0);
}

TEST(PacingPolicyTest, TimestampsAtTheEndsOfTheRangeReanchor) {
    const struct {
        int64_t anchor;
        int64_t next;
    } rows[] = {{INT64_MAX, INT64_MIN + 1}, {INT64_MIN + 1, INT64_MAX}, {-1, INT64_MAX}, {INT64_MAX - 1, INT64_MAX}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.anchor << " then " << row.next);
        TimePoint anchor(5000000, row.anchor);
        const int delay = PacingPolicy::delayMs(anchor, row.next, 5000000, 1, 1);
        EXPECT_GE(delay, 0);
        EXPECT_LE(delay, 1);
    }
}

}  // namespace
