/*
 * Feeds timestamp sequences to a rectifier and checks the corrected values against hand-computed
 * ones. Each call depends on the earlier ones through a running integer average of the steps, so
 * the order of inputs decides every expected number.
 */
#include "TimeRectifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RectifyCase {
    const char* name;
    std::vector<int64_t> input;
    std::vector<int64_t> expected;
};

TEST(TimeRectifierTest, CorrectsRepeatsStepsBackAndGaps) {
    std::vector<int64_t> steady;
    std::vector<int64_t> steadyOut;
    for (int64_t ts = 0; ts <= 360; ts += 40) {
        steady.push_back(ts);
        steadyOut.push_back(ts);
    }
    // The gap enters the average before that is used: nine steps of 40 leave 31 at weight 11, and
    // (31*11 + 1640) / 12 = 165.
    steady.push_back(2000);
    // The gap of 1640 is removed; one step of the new average (165) remains.
    steadyOut.push_back(525);

    const std::vector<RectifyCase> cases = {
        {"repeat moves on by the average", {0, 40, 40}, {0, 40, 54}},
        {"step back continues after the previous", {0, 40, 80, 20}, {0, 40, 80, 100}},
        {"gap is cut to one average interval", steady, steadyOut},
        {"first value passes unchanged", {12345}, {12345}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rectifier per case, since history would shift the next case's results.
        util::TimeRectifier rectifier;
        std::vector<int64_t> out;
        for (int64_t ts : c.input) {
            out.push_back(rectifier.rectify(ts));
        }
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(rectifier.getFirst(), c.input.front());
    }
}

TEST(TimeRectifierTest, ResetForgetsHistoryButKeepsFactor) {
    util::TimeRectifier rectifier;
    rectifier.setFactor(2);
    rectifier.rectify(0);
    rectifier.rectify(40);
    // The repeat yields 54, putting output 14 ahead of input; reset must drop that shift too.
    rectifier.rectify(40);
    rectifier.reset();
    EXPECT_EQ(rectifier.getAverage(), 1);
    EXPECT_EQ(rectifier.rectify(1000), 1000);
    EXPECT_EQ(rectifier.getFirst(), 1000);
    // Average (1*2 + 40) / 3 = 14; with factor 2 a step of 40 >= 28 is a gap: 26 removed.
    EXPECT_EQ(rectifier.rectify(1040), 1014);
}

TEST(TimeRectifierTest, FactorBelowOneIsIgnored) {
    util::TimeRectifier rectifier;
    rectifier.setFactor(3);
    // Had 0 been accepted, 1040 would count as a gap and give 1014.
    rectifier.setFactor(0);
    rectifier.setFactor(-3);
    rectifier.rectify(1000);
    // Factor 3: 40 < 14 * 3, and then 100 < 35 * 3, so nothing counts as a gap.
    EXPECT_EQ(rectifier.rectify(1040), 1040);
    EXPECT_EQ(rectifier.rectify(1140), 1140);
    // The old average's weight grows with each step: (1*2 + 40) / 3 = 14, then (14*3 + 100) / 4 =
    // 35.
    EXPECT_EQ(rectifier.getAverage(), 35);
}

}  // namespace
