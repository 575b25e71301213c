// Seeking in a file whose key frames are far apart, through the player's interface only: each
// seek shows the picture at its target, however far the key frame before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Eventually.h"
#include "MediaFixtures.h"
#include "PictureMatch.h"
#include "PlayerTest.h"
#include "ScriptedSource.h"

namespace {

using playertest::EventRecorder;

// END events reported before the last SEEKED.
int endsBeforeLastSeek(const std::vector<int>& events) {
    const auto lastSeek = std::find(events.rbegin(), events.rend(), av::MEDIA_EVENT_SEEKED);
    return static_cast<int>(std::count(lastSeek, events.rend(), av::MEDIA_EVENT_END));
}

class SeekPlaybackTest : public playertest::EngineSuite {
protected:
    testsupport::TempDir dir;
};

TEST_F(SeekPlaybackTest, EachSeekShowsThePictureAtItsTargetAndPlaysOnToOneEnd) {
    testsupport::ClipSpec spec;
    spec.gop = 250;  // key frames at 0 s and 10 s
    spec.seconds = 14.0;
    const std::string clip = dir.file("longgop.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));
    const int frames = static_cast<int>(spec.seconds * spec.fps);

    EventRecorder events;
    playertest::PlayerPtr player = playertest::makePlayer();
    player->setEventSink(&events);
    ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING));

    struct Row {
        const char* name;
        int64_t target_ms;
    };
    const Row rows[] = {{"mid-GOP", 3000}, {"after the last key frame", 12000}, {"back near the start", 500}};
    int seeks = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string snapshot = dir.file(std::string("at") + std::to_string(row.target_ms) + ".bmp");
        // Paused, the snapshot is the picture the seek shows: while playing, a test thread held up
        // between its seek and its snapshot would snap a later picture.
        ASSERT_EQ(player->pause(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED, seeks + 1));
        ASSERT_EQ(player->seek(row.target_ms), 0);
        ASSERT_EQ(player->snap(snapshot.c_str()), 0);
        ++seeks;
        bool neverBefore = true;
        ASSERT_TRUE(rendertest::eventually([&] {
            neverBefore = neverBefore && player->getTime() >= row.target_ms;
            return playertest::snapshotComplete(snapshot, spec.width, spec.height);
        }));
        EXPECT_TRUE(neverBefore) << "the position never shows the key frame before the target";
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED, seeks));
        const int target = static_cast<int>(row.target_ms * spec.fps / 1000);
        const int shown = playertest::closestPicture(snapshot, spec.width, spec.height, 0, frames - 1);
        EXPECT_GE(shown, target);
        EXPECT_LE(shown, target + 1) << "within one picture of the target";
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING, seeks + 1));
    }

    // On a slow machine the clip may reach its end between the seeks (each seek re-arms it):
    // only the ends after the last seek count.
    const int endsBefore = endsBeforeLastSeek(events.events());
    ASSERT_EQ(player->setScale(8.0f), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END, endsBefore + 1));
    ASSERT_EQ(player->setScale(4.0f), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, 2));
    EXPECT_EQ(events.count(av::MEDIA_EVENT_END), endsBefore + 1) << "one end after the last seek";
    EXPECT_EQ(player->getState(), 2) << "still playing";
    player->close();
}

}  // namespace
