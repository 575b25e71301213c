#include "DecodeTimeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using av::DecodeTimeline;

constexpr int64_t kFrame = 40000;

// Presentation times, in decoding order, of pictures at 25 a second.
std::vector<int64_t> times(const std::vector<int>& frames, int64_t first_us = 0) {
    std::vector<int64_t> out;
    for (int f : frames) out.push_back(first_us + f * kFrame);
    return out;
}

TEST(DecodeTimeline, DerivedTimesGrowAndNeverPassThePicture) {
    struct Row {
        const char* name;
        std::vector<int> frames;  // decoding order
        int64_t duration_us;      // the packets' own length, 0: none
    };
    const Row rows[] = {
        {"no reordering", {0, 1, 2, 3, 4, 5, 6, 7}, 0},
        {"two B-frames", {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}, 0},
        {"B-pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11}, 0},
        {"two B-frames, durations given", {0, 3, 1, 2, 6, 4, 5}, kFrame},
        {"dropped pictures", {0, 3, 1, 2, 9, 7, 8, 12, 10, 11}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DecodeTimeline timeline;
        const std::vector<int64_t> pts = times(row.frames, 5000000);
        int64_t last = INT64_MIN;
        for (size_t i = 0; i < pts.size(); ++i) {
            // The fallback is wrong on purpose (30 a second): the steps seen correct it.
            const int64_t dts = timeline.next(pts[i], row.duration_us, 33333);
            EXPECT_EQ(timeline.restarted(), i == 0) << "packet " << i;
            EXPECT_GT(dts, last) << "packet " << i;
            EXPECT_LE(dts, pts[i]) << "packet " << i;
            last = dts;
        }
    }
}

TEST(DecodeTimeline, AJumpBackStartsANewTimeline) {
    DecodeTimeline timeline;
    for (int64_t pts : times({0, 3, 1, 2, 6, 4, 5}, 10000000)) timeline.next(pts, 0, kFrame);
    // Further back than reordering explains: a new timeline two frames ahead of the picture.
    EXPECT_EQ(timeline.next(2000000, 0, kFrame), 2000000 - 2 * kFrame);
    EXPECT_TRUE(timeline.restarted());
    EXPECT_EQ(timeline.next(2000000 + 3 * kFrame, 0, kFrame), 2000000 - kFrame);
    EXPECT_FALSE(timeline.restarted());

    timeline.reset();
    EXPECT_EQ(timeline.next(7000000, 0, kFrame), 7000000 - 2 * kFrame);
    EXPECT_TRUE(timeline.restarted());
}

// A source that pauses (a camera sending on motion only) must not leave the decoding times
// behind its pictures by the whole pause for the rest of the stream.
TEST(DecodeTimeline, AJumpAheadStartsANewTimeline) {
    DecodeTimeline timeline;
    for (int64_t pts : times({0, 3, 1, 2, 6, 4, 5}, 10000000)) timeline.next(pts, 0, kFrame);
    const int64_t resumed = 10000000 + 60 * 1000000;
    EXPECT_EQ(timeline.next(resumed, 0, kFrame), resumed - 2 * kFrame);
    EXPECT_TRUE(timeline.restarted());
    EXPECT_EQ(timeline.next(resumed + 3 * kFrame, 0, kFrame), resumed - kFrame);
    EXPECT_FALSE(timeline.restarted());
}

// The store's program-stream writer counts in 90 kHz: the same rule in its clock gives the
// same times, scaled, including the thresholds (a pause of a second is not a discontinuity).
TEST(DecodeTimeline, AnotherClockGivesTheSameTimesScaled) {
    DecodeTimeline micro;
    DecodeTimeline clock90k(90000);
    const std::vector<int> frames = {0, 4, 2, 1, 3, 8, 6, 5, 7, 40, 38, 37, 39, 12, 10};
    for (int64_t pts_us : times(frames, 3000000)) {
        SCOPED_TRACE(pts_us);
        const int64_t dts_us = micro.next(pts_us, 0, kFrame);
        EXPECT_EQ(clock90k.next(pts_us * 9 / 100, 0, 3600), dts_us * 9 / 100);
        EXPECT_EQ(clock90k.restarted(), micro.restarted());
    }
    EXPECT_TRUE(clock90k.isDiscontinuity(0, 180001));
    EXPECT_FALSE(clock90k.isDiscontinuity(0, 180000));
}

}  // namespace
