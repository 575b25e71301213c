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

// A camera that repeats its parameter sets before each slice of a key picture: FFmpeg hands the
// picture on in three packets of one time. They are one picture, not a restarted clock: the
// parts take the picture's decoding time, and the pictures after them go on without a step back.
TEST(DecodeTimeline, APictureInPartsTakesOneDecodingTime) {
    struct Row {
        const char* name;
        std::vector<int> frames;  // decoding order, without the parts
    };
    std::vector<int> inOrder;
    for (int f = 0; f < 60; ++f) inOrder.push_back(f);
    const Row rows[] = {
        {"no reordering", inOrder},
        {"two B-frames", {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 15, 13, 14, 18, 16, 17, 21, 19, 20, 24, 22, 23,
                          27, 25, 26, 30, 28, 29}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DecodeTimeline timeline;
        int64_t last = INT64_MIN;
        int64_t lastPts = INT64_MIN;
        for (size_t i = 0; i < row.frames.size(); ++i) {
            const int64_t pts = 5000000 + row.frames[i] * kFrame;
            // A key picture every 25 frames comes in three parts.
            const int parts = row.frames[i] % 25 == 0 ? 3 : 1;
            for (int part = 0; part < parts; ++part) {
                SCOPED_TRACE(::testing::Message() << "picture " << i << ", part " << part);
                const int64_t dts = timeline.next(pts, 0, kFrame);
                EXPECT_EQ(timeline.restarted(), i == 0 && part == 0);
                EXPECT_LE(dts, pts);
                if (part > 0) {
                    EXPECT_EQ(dts, last) << "the picture's decoding time";
                } else {
                    EXPECT_GT(dts, last);
                    // No lead of a new timeline: the decoding times keep to one frame a picture.
                    if (i > 0 && pts > lastPts) {
                        EXPECT_LE(dts, last + kFrame);
                    }
                }
                last = dts;
                lastPts = pts;
            }
        }
    }
}

TEST(DecodeTimeline, AJumpStartsANewTimelineAsDeepAsTheStreamReorders) {
    struct Row {
        const char* name;
        int64_t resumed_us;
    };
    const Row rows[] = {{"back 8 s", 2000000}, {"ahead a minute", 70000000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DecodeTimeline timeline;
        // Two B-frames: pictures go back two frames behind the latest.
        for (int64_t pts : times({0, 3, 1, 2, 6, 4, 5}, 10000000)) timeline.next(pts, 0, kFrame);
        EXPECT_EQ(timeline.next(row.resumed_us, 0, kFrame), row.resumed_us - 4 * kFrame);
        EXPECT_TRUE(timeline.restarted());
        EXPECT_EQ(timeline.next(row.resumed_us - 2 * kFrame, 0, kFrame), row.resumed_us - 3 * kFrame);
        EXPECT_FALSE(timeline.restarted());
    }

    // After a seek the timeline starts again with the lead of a stream's start.
    DecodeTimeline timeline;
    for (int64_t pts : times({0, 1, 2}, 10000000)) timeline.next(pts, 0, kFrame);
    timeline.reset();
    EXPECT_EQ(timeline.next(7000000, 0, kFrame), 7000000 - 2 * kFrame);
    EXPECT_TRUE(timeline.restarted());
}

// Pictures in decoding order of GOPs of 12 with B-frames; `jumpAt` (an index) and every later
// picture is moved by jump_us. Every decoding time must grow, except once at a jump back where
// the new clock starts, and none may pass its picture: a muxer refuses the picture otherwise.
TEST(DecodeTimeline, NoPictureLosesItsPlaceAtAJumpAnywhereInAGop) {
    const std::vector<int> twoBFrames = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 11, 10};
    const std::vector<int> pyramid = {0, 4, 2, 1, 3, 8, 6, 5, 7, 11, 10, 9};
    const std::vector<int> noB = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    struct Gop {
        const char* name;
        const std::vector<int>& frames;
    } gops[] = {{"two B-frames", twoBFrames}, {"B-pyramid", pyramid}, {"no B-frames", noB}};
    const int64_t jumps[] = {21000000, -5000000, 1000000000, -300000};
    constexpr int kGop = 12;
    for (const Gop& gop : gops) {
        for (int64_t jump_us : jumps) {
            for (int position = 0; position < kGop; ++position) {
                SCOPED_TRACE(::testing::Message() << gop.name << ", jump " << jump_us << " us at picture "
                                                  << position << " of the third GOP");
                std::vector<int64_t> pts;
                for (int g = 0; g < 5; ++g) {
                    for (int f : gop.frames) pts.push_back(10000000 + (g * kGop + f) * kFrame);
                }
                const size_t jumpAt = size_t(2 * kGop + position);
                for (size_t i = jumpAt; i < pts.size(); ++i) pts[i] += jump_us;

                DecodeTimeline timeline;
                int64_t last = INT64_MIN;
                int restarts = 0;
                for (size_t i = 0; i < pts.size(); ++i) {
                    const int64_t dts = timeline.next(pts[i], 0, kFrame);
                    if (i > 0 && timeline.restarted()) ++restarts;
                    EXPECT_LE(dts, pts[i]) << "packet " << i;
                    // Back only where a new clock starts behind the old one; the file's
                    // timeline moves such a clock on.
                    if (dts <= last) {
                        EXPECT_TRUE(jump_us < 0 && timeline.restarted()) << "packet " << i;
                    }
                    last = dts;
                }
                // A step back under two seconds in a stream with B-frames is taken for one;
                // in a stream that came in order it is a restarted clock.
                const bool reorderedSmallStep = jump_us > -2000000 && jump_us < 0 && &gop.frames != &noB;
                EXPECT_LE(restarts, 1);
                if (!reorderedSmallStep) {
                    EXPECT_EQ(restarts, 1);
                }
            }
        }
    }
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
}

}  // namespace
