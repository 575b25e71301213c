// Seeks and key-frame steps in media without audio, through the player's interface, watching
// what its window draws. Without an audio clock nothing but the reader's pacing keeps the
// window in step with the position, so the decoder's catch-up after a jump must not leave the
// window behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CSorvan.h"
#include "Eventually.h"
#include "MediaFixtures.h"
#include "PlayerTest.h"
#include "ScriptedSource.h"
#include "SdlVideoWindow.h"

namespace {

using playertest::EventRecorder;

class VideoOnlySeekTest : public playertest::EngineSuite {
protected:
    // Writes the clip, plays it in `player` and waits until its window has drawn a picture at
    // or after shown_us. Check with ASSERT_NO_FATAL_FAILURE.
    void playUntilShown(const testsupport::ClipSpec& spec, int64_t shown_us) {
        const std::string clip = dir.file("videoonly.mp4");
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
        player->setEventSink(&events);
        ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        ASSERT_EQ(player->play(), 0);
        window = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan&>(*player).videoWindow());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts >= shown_us; }));
    }

    testsupport::TempDir dir;
    EventRecorder events;
    playertest::PlayerPtr player = playertest::makePlayer();
    av::SdlVideoWindow* window = nullptr;
};

// The pictures between the key frame and the target take the decoder a while (here about 500
// of them). Reading on at 1x from the target meanwhile would leave the window that much behind
// the position, and the snapshots, for good.
TEST_F(VideoOnlySeekTest, AForwardSeekShowsTheTargetAndPlaysOnInStepWithThePosition) {
    testsupport::ClipSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.gop = 500;  // key frames at 0 s and 20 s
    spec.seconds = 24.0;
    spec.audio = false;
    spec.preset = "ultrafast";
    ASSERT_NO_FATAL_FAILURE(playUntilShown(spec, 1000000));

    const int64_t target_ms = 19600;
    const int clears = window->lastDraw().picturesDrawn;
    ASSERT_EQ(player->seek(target_ms), 0);
    // Until the seek runs, and up to the flush that follows SEEKED and clears the window, the
    // pictures from before it go on being drawn; once the window is cleared, only the target or
    // later may be.
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED));
    ASSERT_TRUE(rendertest::eventually([&] { return window->lastDraw().picturesDrawn > clears; }));
    const int drawnAtClear = window->lastDraw().framesDrawn;
    bool onlyTargetOrLater = true;
    ASSERT_TRUE(rendertest::eventually([&] {
        const av::SdlVideoWindow::DrawRecord drawn = window->lastDraw();
        const bool after = drawn.framesDrawn != drawnAtClear;
        onlyTargetOrLater = onlyTargetOrLater && (!after || drawn.framePts >= target_ms * 1000);
        return after && drawn.framePts >= target_ms * 1000;
    }));
    EXPECT_TRUE(onlyTargetOrLater) << "a picture from before the seek was drawn after the seek cleared the window";
    EXPECT_LE(window->lastDraw().framePts, (target_ms + 400) * 1000) << "the window skipped ahead of the target";

    // The position runs a little ahead of the window (the reader's lead and the queues), never
    // by the time the decoder took to reach the target. The smallest gap over a run of
    // pictures does not depend on when this thread gets to look.
    int64_t smallestGap_ms = INT64_MAX;
    int64_t lastSeen = -1;
    int pictures = 0;
    ASSERT_TRUE(rendertest::eventually([&] {
        const int64_t shown = window->lastDraw().framePts;
        smallestGap_ms = std::min(smallestGap_ms, player->getTime() - shown / 1000);
        if (shown != lastSeen) {
            lastSeen = shown;
            ++pictures;
        }
        return pictures >= 25 || shown >= 23500000;
    }));
    EXPECT_LT(smallestGap_ms, 500) << "the window stays behind the position";
    player->close();
}

// "Next key frame" from the middle of a GOP shows the next key frame; play then goes on from
// that picture, not from key frames further on.
TEST_F(VideoOnlySeekTest, NextKeyFrameThenPlayGoesOnFromTheKeyFrameShown) {
    testsupport::ClipSpec spec;
    spec.gop = 250;  // key frames every 10 s
    spec.bframes = true;  // the decoder holds pictures back for reordering
    spec.seconds = 42.0;
    spec.audio = false;
    ASSERT_NO_FATAL_FAILURE(playUntilShown(spec, 400000));
    ASSERT_EQ(player->pause(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));

    ASSERT_EQ(player->stepKeyFrame(), 0);
    ASSERT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts >= 10000000; }));
    EXPECT_EQ(window->lastDraw().framePts, 10000000);
    EXPECT_LT(player->getTime(), 11000) << "reading went on past the key frame shown";

    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING, 2));
    ASSERT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts > 10000000; }));
    EXPECT_LT(window->lastDraw().framePts, 11000000) << "play did not go on from the key frame shown";
    player->close();
}

}  // namespace
