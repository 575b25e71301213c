/*
 * Drives comn::LogEpisode with made-up microsecond times and counts how often it reports a start
 * or an end. met() answers true when it opens an episode, clear() when the condition has stayed
 * away for the quiet time, and end() closes a running episode without waiting.
 */
#include "LogEpisode.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kQuiet_us = 2000000;

// A shortage that comes and goes every 100 ms is one episode, logged at its start and its end.
TEST(LogEpisodeTest, AConditionThatComesAndGoesIsOneEpisode) {
    comn::LogEpisode episode(kQuiet_us);
    int starts = 0;
    int ends = 0;
    int64_t now_us = 1000000;
    for (int i = 0; i < 50; ++i, now_us += 100000) {
        // Adding the bool results counts how many calls answered true.
        starts += episode.met(now_us);
        ends += episode.clear(now_us + 50000);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(episode.active());
    EXPECT_EQ(episode.count(), 50);

    // The loop steps now_us once past the last met(): 6000000 - 100000 = 5900000. Quiet time runs
    // from that met(), not from the later clear() at 5950000, so the end is due at exactly
    // 7900000.
    const int64_t last_us = now_us - 100000;
    EXPECT_FALSE(episode.clear(last_us + kQuiet_us - 1)) << "not yet away for the quiet time";
    EXPECT_TRUE(episode.clear(last_us + kQuiet_us));
    EXPECT_FALSE(episode.active());
    EXPECT_EQ(episode.count(), 50) << "the count stays readable for the end line";
    // The span runs from the first met() to the last, 49 steps of 100 ms, and leaves out the quiet
    // time.
    EXPECT_EQ(episode.span_us(), 49 * 100000);
    EXPECT_FALSE(episode.clear(last_us + 2 * kQuiet_us)) << "an end is reported once";

    EXPECT_TRUE(episode.met(last_us + 3 * kQuiet_us)) << "the next time is a new episode";
    EXPECT_EQ(episode.count(), 1);
}

TEST(LogEpisodeTest, EndStopsARunningEpisodeAtOnce) {
    comn::LogEpisode episode(kQuiet_us);
    EXPECT_FALSE(episode.end()) << "none running";
    EXPECT_FALSE(episode.clear(5)) << "none running";
    EXPECT_TRUE(episode.met(10));
    EXPECT_FALSE(episode.met(20));
    EXPECT_TRUE(episode.end());
    EXPECT_EQ(episode.count(), 2);
    EXPECT_FALSE(episode.end());
    EXPECT_TRUE(episode.met(30));
}

}  // namespace
