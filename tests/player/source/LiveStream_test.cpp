// Live streams from real peers on loopback, played through the public player: the host's
// commands never end, desynchronise or starve the stream, and a peer that freezes ends the
// media once after the time-out while commands still take effect.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Eventually.h"
#include "LivePeers.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PictureMatch.h"
#include "PlayerTest.h"
#include "ScriptedSource.h"
#include "SorvanFactory.h"

namespace {

using playertest::EventRecorder;
using playertest::PacketRecorder;

// The pace of a viewer that snaps pictures as fast as it can.
constexpr auto kSnapInterval = std::chrono::milliseconds(100);
constexpr int kSnapsPerSecond = 10;
// The camera's picture.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

class LiveStreamTest : public playertest::EngineSuite {
protected:
    void SetUp() override {
        player = playertest::makePlayer();
        player->setEventSink(&events);
        player->setPacketSink(&packets);
        // A camera at 5 pictures a second would keep the open probing for seconds.
        ASSERT_TRUE(player->setProp("source.max_analyze_duration", "500000"));
    }
    void TearDown() override {
        player->close();
        player.reset();
    }

    // Opens and plays url, and waits for its first packet.
    void playUntilPackets(const std::string& url) {
        ASSERT_EQ(player->open(url.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY)) << url;
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(packets.waitForPackets(1)) << url;
    }

    // Snaps kSnapsPerSecond pictures a second for `seconds` seconds; every second must bring
    // packets, and no END may come. The last snapshot must be written: pictures still decode.
    void snapEveryTenthOfASecond(int seconds) {
        std::string snapshot;
        for (int second = 0; second < seconds && events.count(av::MEDIA_EVENT_END) == 0; ++second) {
            SCOPED_TRACE("second " + std::to_string(second));
            const size_t before = packets.packets().size();
            snapshot = dir.file("snap" + std::to_string(second) + ".bmp");
            for (int i = 0; i < kSnapsPerSecond; ++i) {
                ASSERT_EQ(player->snap(snapshot.c_str()), 0);
                // The viewer's own pace, not a wait for the player.
                std::this_thread::sleep_for(kSnapInterval);
            }
            EXPECT_GT(packets.packets().size(), before) << "packets in every second";
        }
        EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 0);
        EXPECT_TRUE(rendertest::eventually([&] { return playertest::snapshotComplete(snapshot, kWidth, kHeight); }));
    }

    testsupport::TempDir dir;
    EventRecorder events;
    PacketRecorder packets;
    playertest::PlayerPtr player{nullptr, &av::SorvanFactory::destroy};
};

// Skips the test when the GStreamer modules are missing; fails it when the server does not start.
#define REQUIRE_CAMERA(camera)                                              \
    do {                                                                    \
        if ((camera).modulesMissing()) GTEST_SKIP() << (camera).unavailable(); \
        ASSERT_EQ((camera).unavailable(), "");                              \
    } while (0)

TEST_F(LiveStreamTest, SnapshotsNeverEndAnRtspStream) {
    struct Row {
        const char* transport;
        int fps;
        int seconds;
    };
    const Row rows[] = {{"tcp", 5, 3}, {"udp", 5, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.transport) + " at " + std::to_string(row.fps) + " fps");
        testsupport::RtspCamera camera(row.fps);
        REQUIRE_CAMERA(camera);
        events.clear();
        ASSERT_TRUE(player->setProp("source.rtsp_transport", row.transport));
        ASSERT_NO_FATAL_FAILURE(playUntilPackets(camera.url()));
        ASSERT_NO_FATAL_FAILURE(snapEveryTenthOfASecond(row.seconds));
        player->close();
    }
}

TEST_F(LiveStreamTest, SnapshotsNeverEndALossyUdpStream) {
    const int playerPort = testsupport::freeLoopbackPort(SOCK_DGRAM);
    testsupport::LossyUdpRelay relay(playerPort, 5);
    ASSERT_NE(relay.port(), 0);
    testsupport::UdpTsSender sender(relay.port(), 5);
    ASSERT_TRUE(sender.started()) << "ffmpeg";
    ASSERT_NO_FATAL_FAILURE(playUntilPackets("udp://127.0.0.1:" + std::to_string(playerPort)));
    ASSERT_NO_FATAL_FAILURE(snapEveryTenthOfASecond(4));
    EXPECT_GT(relay.dropped(), 0);
}

// The camera's server process stops (SIGSTOP) with its connection open. Commands posted while
// the player waits for it take effect at once; after the time-out the media ends, once.
TEST_F(LiveStreamTest, AFrozenServerEndsOnceAfterTheTimeOut) {
    for (const char* transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        testsupport::RtspCamera camera(25);
        REQUIRE_CAMERA(camera);
        events.clear();
        rendertest::LogCapture log;
        ASSERT_TRUE(player->setProp("source.rtsp_transport", transport));
        ASSERT_TRUE(player->setProp("source.timeout", "2000000"));
        ASSERT_NO_FATAL_FAILURE(playUntilPackets(camera.url()));
        ASSERT_TRUE(packets.waitForPackets(10));

        camera.process().freeze();
        // A viewer goes on asking while the picture stands still; each request is answered at
        // once, not when the wait for the server ends.
        int posted = 0;
        int answeredBeforeEnd = 0;
        while (events.count(av::MEDIA_EVENT_END) == 0) {
            ASSERT_LT(posted, 600) << "no END";
            ASSERT_EQ(player->setScale(1.0f), 0);
            ++posted;
            std::this_thread::sleep_for(kSnapInterval);
            const std::vector<int> seen = events.events();
            int scales = 0;
            for (int type : seen) {
                if (type == av::MEDIA_EVENT_END) break;
                scales += type == av::MEDIA_EVENT_SCALE;
            }
            answeredBeforeEnd = scales;
        }
        // The last few may have met the end on their way.
        EXPECT_GE(answeredBeforeEnd, posted - 3) << "commands waited for the frozen server";
        ASSERT_EQ(player->setScale(1.0f), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, posted + 1));
        EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 1);
        EXPECT_EQ(log.countContaining("no data for 2 s"), 1);
        camera.process().thaw();
        player->close();
    }
}

TEST_F(LiveStreamTest, AUdpOpenWithoutASenderFailsAfterItsTimeOut) {
    rendertest::LogCapture log;
    ASSERT_TRUE(player->setProp("source.rw_timeout", "500000"));
    const std::string url = "udp://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort(SOCK_DGRAM));
    ASSERT_EQ(player->open(url.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FAILED));
    EXPECT_EQ(log.countContaining("no data for 0.5 s"), 1);
}

TEST_F(LiveStreamTest, AnOpenAgainstACrashedServerLogsWhy) {
    rendertest::LogCapture log;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort(SOCK_STREAM)) + "/live";
    ASSERT_EQ(player->open(url.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FAILED));
    EXPECT_EQ(log.countContaining("cannot open: Connection refused"), 1) << "the open failure with its reason";
}

}  // namespace
