/*
 * Runs lists of packet times through ResumedTimes and compares what comes out. place() rewrites
 * the times it is given, resumed() marks a point where the origin's clock may restart, and reset()
 * drops what was learned. Latest times, interval and offset carry over from call to call, so the
 * order of calls in a test is part of its input.
 */
#include "ResumedTimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using av::ResumedTimes;
constexpr int64_t kNone = ResumedTimes::kNoTime;
constexpr int64_t kResume = -1;  // in a list of times: the origin is resumed here

// Video packets with presentation times only (or kResume): the times handed out.
std::vector<int64_t> placed(const std::vector<int64_t>& input) {
    ResumedTimes times;
    std::vector<int64_t> out;
    for (int64_t pts : input) {
        if (pts == kResume) {
            times.resumed();
            continue;
        }
        int64_t dts = kNone;
        times.place(0, pts, dts);
        out.push_back(pts);
    }
    return out;
}

TEST(ResumedTimesTest, AClockThatRestartsAtAResumeGoesOnOneIntervalAfterTheLatestTime) {
    struct Row {
        const char* what;
        std::vector<int64_t> input;
        std::vector<int64_t> expected;
    };
    // In the held-back row 800 and 840 give an interval of 40, and 880 goes on by itself. Then 40
    // steps back, so it lands at 880 + 40 = 920; that offset of 880 takes 80 to 960.
    const Row rows[] = {
        {"times that go on are left alone", {0, 40, kResume, 80, 120}, {0, 40, 80, 120}},
        {"a restart right after the resume", {800, 840, kResume, 40, 80}, {800, 840, 880, 920}},
        {"the picture held back from before the pause comes first", {800, 840, kResume, 880, 40, 80},
         {800, 840, 880, 920, 960}},
        {"the parts of a picture right after the restart keep its one time",
         {800, 840, kResume, 880, 40, 40, 40, 101}, {800, 840, 880, 920, 920, 920, 981}},
        {"repeated times once the new clock runs are not ours to mend", {800, 840, kResume, 40, 80, 80},
         {800, 840, 880, 920, 920}},
        {"offsets add up over several resumes", {800, 840, kResume, 0, 40, kResume, 0, 40},
         {800, 840, 880, 920, 960, 1000}},
        {"a step back without a resume is not ours to mend", {800, 840, 40}, {800, 840, 40}},
        {"a step back later than the packets a resume can hold back", {800, 840, kResume, 880, 920, 960, 40},
         {800, 840, 880, 920, 960, 40}},
        {"packets without a time pass untouched", {800, 840, kResume, kNone, 40}, {800, 840, kNone, 880}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(placed(row.input), row.expected);
    }
}

// Decoding times 5000 and 5040 give an interval of 40, so 40 becomes 5080. The same offset, 5040,
// takes the presentation time from 120 to 5160.
TEST(ResumedTimesTest, DecodingTimesDecideAndBothTimesMoveTogether) {
    ResumedTimes times;
    int64_t pts = 5080;
    int64_t dts = 5000;
    times.place(0, pts, dts);
    pts = 5160;
    dts = 5040;
    times.place(0, pts, dts);
    times.resumed();
    pts = 120;  // a picture shown later than one before it, decoded after it
    dts = 40;
    times.place(0, pts, dts);
    EXPECT_EQ(dts, 5080) << "the decoding time goes on one interval after the latest";
    EXPECT_EQ(pts - dts, 80) << "the reordering distance is kept";
}

TEST(ResumedTimesTest, EachStreamGoesOnAndBothMoveByOneOffset) {
    ResumedTimes times;
    auto place = [&](int stream, int64_t pts) {
        int64_t dts = pts;
        times.place(stream, pts, dts);
        return pts;
    };
    // Stream 0 sets the offset to 920 (40 becomes 960). That would put stream 1 at 980, behind its
    // 1000, so the offset grows by 20 to 940, and stream 0's 80 comes out at 1020.
    place(0, 960);
    place(1, 1000);
    times.resumed();
    EXPECT_EQ(place(0, 40), 960) << "no interval known yet: at the latest time";
    // The video's offset would still leave the audio behind its latest time: the offset grows
    // by what is missing, for both.
    EXPECT_EQ(place(1, 60), 1000);
    EXPECT_EQ(place(1, 100), 1040);
    EXPECT_EQ(place(0, 80), 1020) << "ahead, not back";
}

TEST(ResumedTimesTest, ResetForgetsTheOffset) {
    ResumedTimes times;
    int64_t pts = 5000;
    int64_t dts = kNone;
    times.place(0, pts, dts);
    times.resumed();
    pts = 0;
    times.place(0, pts, dts);
    ASSERT_NE(times.offset_us(), 0);
    times.reset();
    // Resumed again on purpose: a latest time of 5000 that outlived the reset would now move the
    // 0.
    times.resumed();
    pts = 0;
    times.place(0, pts, dts);
    EXPECT_EQ(pts, 0);
}

}  // namespace
