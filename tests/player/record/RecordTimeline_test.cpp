/*
 * Checks how av::RecordTimeline::place turns shown picture times, which may jump back, repeat or
 * be missing, into recorded times that keep rising.
 */
#include "RecordTimeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

TEST(RecordTimelineTest, TimesOnlyGrowAndKeepTheirSpacing) {
    const int64_t none = AV_NOPTS_VALUE;
    struct Case {
        const char* name;
        std::vector<int64_t> shown;
        std::vector<int64_t> recorded;
    };
    // A time later than the last recorded one is kept; otherwise the expected result is the last
    // recorded time plus the spacing seen, or 40000 before there is one. In "repeated time", 33000
    // sets the spacing, the second 33000 becomes 66000, and the shown 66000, no longer later,
    // becomes 99000. The last row stops at INT64_MAX instead of overflowing.
    const Case cases[] = {
        {"steady", {1000000, 1040000, 1080000}, {1000000, 1040000, 1080000}},
        {"seek back", {3000000, 3040000, 500000, 540000}, {3000000, 3040000, 3080000, 3120000}},
        {"seek back twice", {100000, 140000, 0, 40000, 0}, {100000, 140000, 180000, 220000, 260000}},
        {"repeated time", {0, 33000, 33000, 66000}, {0, 33000, 66000, 99000}},
        {"forward jump kept", {0, 40000, 5000000, 5040000}, {0, 40000, 5000000, 5040000}},
        {"no time", {none, none, 80000}, {0, 40000, 80000}},
        {"no time after a picture", {200000, 250000, none}, {200000, 250000, 300000}},
        {"near the end of time", {INT64_MAX - 10, 0}, {INT64_MAX - 10, INT64_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Results depend on earlier calls, so each row starts with a fresh timeline.
        av::RecordTimeline timeline;
        std::vector<int64_t> recorded;
        for (int64_t pts : c.shown) recorded.push_back(timeline.place(pts));
        EXPECT_EQ(recorded, c.recorded);
    }
}

TEST(RecordTimelineTest, ResetStartsANewRecordingAtItsOwnTime) {
    av::RecordTimeline timeline;
    timeline.place(5000000);
    timeline.place(5040000);
    timeline.reset();
    EXPECT_EQ(timeline.place(100000), 100000);
    EXPECT_EQ(timeline.place(0), 140000) << "the default interval: the spacing seen before the reset is gone";
}

}  // namespace
