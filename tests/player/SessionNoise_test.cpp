// What a host sees in a normal session, played through the public player: one "stopped" for each
// stop, and neither a warning nor an end nor a read error for what every live stream does at its
// start and at its close.

#include <gtest/gtest.h>

#include <string>

#include "LivePeers.h"
#include "Log.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PlayerTest.h"
#include "ScriptedSource.h"
#include "SorvanFactory.h"

namespace {

using playertest::EventRecorder;
using playertest::PacketRecorder;

class SessionNoiseTest : public playertest::EngineSuite {
protected:
    void SetUp() override {
        player = playertest::makePlayer();
        player->setEventSink(&events);
        player->setPacketSink(&packets);
    }
    void TearDown() override {
        player->close();
        player.reset();
    }

    // Opens and plays url, and waits for its first packets.
    void playUntilPackets(const std::string& url, size_t count) {
        ASSERT_EQ(player->open(url.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY)) << url;
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(packets.waitForPackets(count)) << url;
    }

    testsupport::TempDir dir;
    EventRecorder events;
    PacketRecorder packets;
    playertest::PlayerPtr player{nullptr, &av::SorvanFactory::destroy};
};

// A host that stops and then opens the next media (Pellix for every new file) posts the open's
// close right behind its stop, before the stop has run.
TEST_F(SessionNoiseTest, AStopFollowedByAnOpenOrACloseIsReportedOnce) {
    testsupport::ClipSpec spec;
    spec.seconds = 4.0;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));
    constexpr int kRounds = 4;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY, round));
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING, round));
        player->stop();
    }
    player->close();
    EXPECT_EQ(events.count(av::MEDIA_EVENT_STOPPED), kRounds) << "one event per stop";
    EXPECT_EQ(events.count(av::MEDIA_EVENT_CLOSED), kRounds);

    // A close while playing still stops, once.
    events.clear();
    ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING));
    player->close();
    EXPECT_EQ(events.count(av::MEDIA_EVENT_STOPPED), 1);
}

// Closing cuts the read of a live stream that waits for its next packet: each round closes at
// another point of that wait.
TEST_F(SessionNoiseTest, AnRtspStreamStartsAndClosesWithoutWarningEndOrReadError) {
    testsupport::RtspCamera camera(25);
    if (camera.modulesMissing()) GTEST_SKIP() << camera.unavailable();
    ASSERT_EQ(camera.unavailable(), "");
    rendertest::LogCapture log;
    ASSERT_TRUE(player->setProp("source.rtsp_transport", "tcp"));
    constexpr int kRounds = 4;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The first round plays three seconds: past the video render's opening catch-up.
        ASSERT_NO_FATAL_FAILURE(playUntilPackets(camera.url(), packets.packets().size() + (round == 1 ? 75 : 5)));
        player->close();
    }
    EXPECT_EQ(log.count("CVideoRender catch up", CLog::kWarning), 0) << "the opening catch-up is information";
    EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 0) << "a close is not the end of the stream";
    EXPECT_EQ(log.countContaining("read error"), 0);
    EXPECT_EQ(log.countContaining("Immediate exit requested"), 0);
    EXPECT_EQ(events.count(av::MEDIA_EVENT_STOPPED), kRounds);
    EXPECT_EQ(events.count(av::MEDIA_EVENT_CLOSED), kRounds);
}

}  // namespace
