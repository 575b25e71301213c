#include "ResumedTimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using av::ResumedTimes;
constexpr int64_t kNone = ResumedTimes::kNoTime;

// A packet as read: its decoding time (kNone: only a presentation time, `pts_us`), when it was
// read, and whether the origin was resumed just before.
struct Read {
    int64_t pts_us;
    int64_t dts_us;
    int64_t now_us;
    bool resumedBefore;
};

std::vector<int64_t> placedPts(const std::vector<Read>& reads) {
    ResumedTimes times;
    std::vector<int64_t> placed;
    for (const Read& read : reads) {
        if (read.resumedBefore) {
            times.resumed();
        }
        int64_t pts = read.pts_us;
        int64_t dts = read.dts_us;
        times.place(pts, dts, read.now_us);
        placed.push_back(pts);
    }
    return placed;
}

TEST(ResumedTimesTest, TimesThatGoBackAtAResumeGoOnByTheTimeThatPassed) {
    struct Row {
        const char* what;
        std::vector<Read> reads;
        std::vector<int64_t> expected;
    };
    const Row rows[] = {
        {"times that go on are left alone",
         {{1000, kNone, 0, false}, {2000, kNone, 1000, false}, {9000, kNone, 9000, true}},
         {1000, 2000, 9000}},
        {"a restart of the clock at a resume continues from the latest time plus the pause",
         {{5000000, kNone, 0, false}, {5040000, kNone, 40000, false}, {400000, kNone, 3040000, true},
          {440000, kNone, 3080000, false}},
         {5000000, 5040000, 8040000, 8080000}},
        {"a step back without a resume is not touched (reordered or broken input is not ours)",
         {{5000000, kNone, 0, false}, {400000, kNone, 40000, false}},
         {5000000, 400000}},
        {"offsets add up over several resumes",
         {{3000000, kNone, 0, false}, {0, kNone, 1000000, true}, {500000, kNone, 1500000, false},
          {0, kNone, 3500000, true}},
         {3000000, 4000000, 4500000, 6500000}},
        {"packets without a time pass and the check waits for one with a time",
         {{3000000, kNone, 0, false}, {kNone, kNone, 500000, true}, {100000, kNone, 1000000, false}},
         {3000000, kNone, 4000000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(placedPts(row.reads), row.expected);
    }
}

TEST(ResumedTimesTest, DecodingTimesDecideAndBothTimesMoveTogether) {
    ResumedTimes times;
    int64_t pts = 5120000;
    int64_t dts = 5040000;  // a reordered picture: shown after it is decoded
    times.place(pts, dts, 0);
    times.resumed();
    pts = 480000;
    dts = 400000;
    times.place(pts, dts, 2000000);
    EXPECT_EQ(dts, 7040000) << "the decoding time goes on from the latest one";
    EXPECT_EQ(pts - dts, 80000) << "the reordering distance is kept";
}

TEST(ResumedTimesTest, ResetForgetsTheOffset) {
    ResumedTimes times;
    int64_t pts = 5000000;
    int64_t dts = kNone;
    times.place(pts, dts, 0);
    times.resumed();
    pts = 0;
    times.place(pts, dts, 1000000);
    ASSERT_NE(times.offset_us(), 0);
    times.reset();
    pts = 0;
    times.place(pts, dts, 2000000);
    EXPECT_EQ(pts, 0);
}

}  // namespace
