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

}  // namespace
