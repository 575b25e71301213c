#include "TimestampJump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <vector>

#include "DecodeTimeline.h"

namespace {

using util::TimestampJump;

TEST(TimestampJump, TwoSecondsEitherWayInAnyClock) {
    struct Row {
        const char* name;
        TimestampJump rule;
        int64_t second;  // of the rule's clock
    };
    const Row rows[] = {{"microseconds", TimestampJump(), 1000000},
                        {"90 kHz", TimestampJump::inClock(90000), 90000},
                        {"no clock given", TimestampJump::inClock(0), 1000000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int64_t last = 50 * row.second;
        EXPECT_FALSE(row.rule.isJump(last + 2 * row.second, last));
        EXPECT_TRUE(row.rule.isJump(last + 2 * row.second + 1, last));
        EXPECT_FALSE(row.rule.isJump(last - 2 * row.second, last));
        EXPECT_TRUE(row.rule.isJump(last - 2 * row.second - 1, last));
        EXPECT_TRUE(row.rule.isJumpBack(last - 3 * row.second, last));
        EXPECT_FALSE(row.rule.isJumpAhead(last - 3 * row.second, last));
    }
}

TEST(TimestampJump, ACallerWidensOneSideAndHostileTimesSaturate) {
    const int64_t hours12 = int64_t(12) * 3600 * 1000000;
    const TimestampJump paused = TimestampJump().withAhead(hours12);
    EXPECT_FALSE(paused.isJump(hours12, 0));
    EXPECT_TRUE(paused.isJump(hours12 + 1, 0));
    EXPECT_TRUE(paused.isJump(-2000001, 0));

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    EXPECT_FALSE(TimestampJump().isJump(kMax, kMax - 5));
    EXPECT_TRUE(TimestampJump().isJump(kMin, kMax));
    EXPECT_TRUE(TimestampJump().isJump(kMax, kMin));
}

// The decoding-time rule: a stream's first pictures tell whether it reorders; a step back is a
// restarted clock in a stream that came in order, and a B-frame in one that reorders; a time
// repeated by the next packet is a part of the same picture in either.
TEST(PictureOrder, TellsReorderingFromARestartedClock) {
    constexpr int64_t kFrame = 40000;
    struct Row {
        const char* name;
        std::vector<int64_t> frames;  // presentation times in frames, in the order they come
        av::PictureOrder::Kind kind;
        std::vector<size_t> restarts;  // indices of pictures on a restarted clock, after the first
        std::vector<size_t> parts = {};  // indices of packets that continue the picture before
    };
    std::vector<int64_t> inOrder;
    for (int i = 0; i < 20; ++i) inOrder.push_back(i);
    auto then = [](std::vector<int64_t> head, std::vector<int64_t> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<int64_t> reordered = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 15, 13, 14, 18, 16, 17};
    const Row rows[] = {
        {"in order", inOrder, av::PictureOrder::Kind::InOrder, {}},
        {"in order, then a second back", then(inOrder, {-6, -5, -4}), av::PictureOrder::Kind::InOrder, {20}},
        {"in order, then a frame back", then(inOrder, {18, 19, 20}), av::PictureOrder::Kind::InOrder, {20}},
        // A camera whose key pictures FFmpeg hands on in three packets of one time.
        {"in order, key pictures in parts", then({0, 0}, then(inOrder, {20, 20, 20, 21})),
         av::PictureOrder::Kind::InOrder, {}, {1, 2, 23, 24}},
        {"reordered, a picture in parts", then(reordered, {21, 21, 19, 20}), av::PictureOrder::Kind::Reordered, {},
         {20}},
        {"reordered, then a second back", then(reordered, {-7, -4, -6}), av::PictureOrder::Kind::Reordered, {}},
        {"reordered, then five seconds back", then(reordered, {-107, -104, -106}),
         av::PictureOrder::Kind::Reordered, {19}},
        {"in order, then 21 s ahead", then(inOrder, {545, 546}), av::PictureOrder::Kind::InOrder, {20}},
        {"reordered, then 21 s ahead", then(reordered, {545, 548, 546}), av::PictureOrder::Kind::Reordered, {19}},
        {"too few pictures to tell", {0, 1, 2, 3}, av::PictureOrder::Kind::Unknown, {}},
        {"the first pictures go back", {0, 2, 1}, av::PictureOrder::Kind::Reordered, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        av::PictureOrder order;
        for (size_t i = 0; i < row.frames.size(); ++i) {
            const av::PictureOrder::Step step = order.take(5000000 + row.frames[i] * kFrame);
            EXPECT_EQ(step.restart, i == 0 || std::find(row.restarts.begin(), row.restarts.end(), i) != row.restarts.end())
                << "picture " << i;
            EXPECT_EQ(step.samePicture, std::find(row.parts.begin(), row.parts.end(), i) != row.parts.end())
                << "picture " << i;
        }
        EXPECT_EQ(order.kind(), row.kind);
    }
}

}  // namespace
