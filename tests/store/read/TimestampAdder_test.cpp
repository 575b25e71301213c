#include <gtest/gtest.h>

#include <vector>

#include "TimestampAdder.h"

namespace {

std::vector<int64_t> joinVideo(const std::vector<std::vector<int64_t>>& clips)
{
    util::TimestampAdder adder;
    std::vector<int64_t> out;
    for (const auto& clip : clips) {
        adder.beginClip();
        for (int64_t ts : clip) out.push_back(adder.adjustVideo(ts));
    }
    return out;
}

std::vector<int64_t> joinAudio(const std::vector<std::vector<int64_t>>& clips)
{
    util::TimestampAdder adder;
    std::vector<int64_t> out;
    for (const auto& clip : clips) {
        adder.beginClip();
        for (int64_t ts : clip) out.push_back(adder.adjustAudio(ts));
    }
    return out;
}

TEST(TimestampAdderTest, VideoContinuesOneStepAfterEachJoin)
{
    struct Case {
        const char* name;
        std::vector<std::vector<int64_t>> clips;
        std::vector<int64_t> expected;
    } cases[] = {
        {"two clips from zero", {{0, 40000, 80000}, {0, 40000, 80000}}, {0, 40000, 80000, 120000, 160000, 200000}},
        {"clip with its own origin", {{0, 40000}, {5000000, 5040000}}, {0, 40000, 80000, 120000}},
        // B-frame clips start their decoding times below zero.
        {"negative first dts", {{-80000, -40000, 0}, {-80000, -40000}}, {0, 40000, 80000, 120000, 160000}},
        {"three clips", {{0, 40000}, {0}, {100, 40100}}, {0, 40000, 80000, 120000, 160000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(joinVideo(c.clips), c.expected);
    }
}

TEST(TimestampAdderTest, AudioAdvancesOneStepPerPacketWithoutRepeatingTheFirst)
{
    const std::vector<int64_t> expected{0, 23220, 46440, 69660, 92880};
    EXPECT_EQ(joinAudio({{0, 23220, 46440}, {900000, 923220}}), expected);
    EXPECT_EQ(joinAudio({{10000, 33220, 56440}, {0, 23220}}), expected);
}

TEST(TimestampAdderTest, AClipBegunLaterStartsThereAndNeverEarlierThanOneStepOn)
{
    util::TimestampAdder video;
    video.beginClip(0);
    EXPECT_EQ(video.adjustVideo(0), 0);
    EXPECT_EQ(video.adjustVideo(40000), 40000);
    EXPECT_EQ(video.end(), 80000);
    video.beginClip(500000);  // the other stream ran on to here
    EXPECT_EQ(video.adjustVideo(7000), 500000);
    EXPECT_EQ(video.adjustVideo(47000), 540000);
    video.beginClip(0);  // a start already passed
    EXPECT_EQ(video.adjustVideo(0), 580000);

    util::TimestampAdder audio;
    EXPECT_EQ(audio.end(), 0);
    audio.beginClip(1000000);  // a clip without audio came first
    EXPECT_EQ(audio.adjustAudio(0), 1000000);
    EXPECT_EQ(audio.adjustAudio(23220), 1023220);
    EXPECT_EQ(audio.end(), 1046440);
}

}  // namespace
