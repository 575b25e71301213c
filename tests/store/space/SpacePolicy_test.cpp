/*
 * Checks the rules for a shortage of space as plain functions, without threads or a disk. An empty
 * directory name means that all directories are full, and only then does the policy value matter:
 * 0 or less stops recording, and a positive value deletes the oldest recordings first. The outcome
 * of that deletion then decides between moving on and stopping.
 */
#include <gtest/gtest.h>

#include <string>

#include "SpacePolicy.h"

namespace {

using av::spacepolicy::Action;

TEST(SpacePolicy, DecisionsOnShortage)
{
    struct Case {
        const char* what;
        std::string dir;
        int policy;
        int channels;
        Action action;
        // Follows the number of channels, not the policy value: policy 2 with 5 channels gives 5
        // rounds. It is 0 for the other actions.
        int rounds;
    };
    const Case cases[] = {
        {"one directory full: everyone moves on", "/rec/a", 12, 3, Action::SwitchAll, 0},
        {"one directory full, policy 0: still only a move", "/rec/a", 0, 3, Action::SwitchAll, 0},
        {"all full, policy 0: stop", "", 0, 3, Action::StopAll, 0},
        {"all full, negative policy: stop", "", -4, 3, Action::StopAll, 0},
        {"all full, policy 1: a round per channel", "", 1, 3, Action::DeleteOldest, 3},
        {"all full, the value sets no count", "", 2, 5, Action::DeleteOldest, 5},
        {"all full, no channel: no round", "", 12, 0, Action::DeleteOldest, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = av::spacepolicy::decideOnShortage(c.dir, c.policy, c.channels);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.rounds, c.rounds);
    }
    EXPECT_EQ(av::spacepolicy::decideAfterDeletion(true), Action::SwitchAll);
    EXPECT_EQ(av::spacepolicy::decideAfterDeletion(false), Action::StopAll);
}

TEST(SpacePolicy, ShortageEventAndRow)
{
    // Longer than the event's fixed field. The first 259 characters are kept and the text still
    // ends in a null.
    const std::string longDir(300, 'd');
    const av::StoreEvent e = av::spacepolicy::makeShortageEvent(longDir, 1000, 25, 0.025, 77);
    EXPECT_EQ(e.type, 256);
    EXPECT_EQ(e.time, 77);
    EXPECT_STREQ(e.device, "");
    EXPECT_EQ(std::string(e.space.dir), longDir.substr(0, 259));
    EXPECT_EQ(e.space.totalMB, 1000);
    EXPECT_EQ(e.space.freeMB, 25);
    // The event stores the ratio as a float, so the double 0.025 can only be matched
    // approximately.
    EXPECT_FLOAT_EQ(e.space.freeRatio, 0.025f);

    const av::StoreEventRecord row = av::spacepolicy::makeShortageRow("", 1, 77);
    EXPECT_EQ(row.type, 32768);
    EXPECT_EQ(row.startTime, 77);
    EXPECT_STREQ(row.device, "");
    EXPECT_STREQ(row.name, "");
    // The row carries the number as text: 1 becomes "1".
    EXPECT_STREQ(row.memo, "1");
}

}  // namespace
