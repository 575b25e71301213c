/*
 * Checks the skip that follows a seek: once a target time in microseconds is armed, earlier frames
 * are dropped separately for stream 0 and stream 1 until each reaches it. The target stays pending
 * while an armed stream is still short of it. The calls are ordered, because a frame that gets
 * through changes the answers after it.
 */
#include "SeekTarget.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

using av::SeekTarget;

TEST(SeekTarget, FramesBeforeTheTargetAreDroppedUntilEachStreamReachesIt) {
    SeekTarget target;
    EXPECT_FALSE(target.beforeTarget(0)) << "nothing armed";
    EXPECT_FALSE(target.dropsFrame(0, 0));

    target.arm(3000000, true, true);
    EXPECT_TRUE(target.beforeTarget(2960000));
    EXPECT_FALSE(target.beforeTarget(3000000));
    EXPECT_TRUE(target.dropsFrame(0, 0));
    EXPECT_TRUE(target.dropsFrame(0, 2960000));
    EXPECT_FALSE(target.dropsFrame(0, 3000000)) << "the target's own picture is shown";
    EXPECT_FALSE(target.dropsFrame(0, 2960000)) << "a stream that reached the target plays on";
    EXPECT_TRUE(target.beforeTarget(2990000)) << "audio has not reached it yet";
    EXPECT_TRUE(target.dropsFrame(1, 2990000));
    EXPECT_FALSE(target.dropsFrame(1, 3010000));
    EXPECT_FALSE(target.beforeTarget(2990000));
    EXPECT_EQ(target.pending_us(), AV_NOPTS_VALUE);
}

TEST(SeekTarget, OnlyTheMediasStreamsAreArmedAndADisarmEndsTheSkip) {
    SeekTarget target;
    target.arm(5000000, true, false);
    EXPECT_FALSE(target.dropsFrame(1, 0)) << "no audio stream to wait for";
    // Letting the untimed picture through also ends the wait of stream 0, the one stream armed, so
    // nothing is pending afterwards.
    EXPECT_FALSE(target.dropsFrame(0, AV_NOPTS_VALUE)) << "a picture without a time is shown";
    EXPECT_EQ(target.pending_us(), AV_NOPTS_VALUE);

    target.arm(5000000, true, true);
    target.disarm();
    EXPECT_FALSE(target.dropsFrame(0, 0));
    EXPECT_FALSE(target.beforeTarget(0));
}

}  // namespace
