// Live streams from real peers on loopback, played through the public player: the host's
// commands never end, desynchronise or starve the stream, a peer that freezes ends the media
// once after the time-out while commands still take effect, and a pause of any length resumes
// at the live picture with times that go on.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "Eventually.h"
#include "FileProbe.h"
#include "LivePeers.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PictureMatch.h"
#include "PictureParts.h"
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

    // Presentation times of the video packets handed on, from the index `from` of all packets.
    std::vector<int64_t> videoTimes(size_t from = 0) {
        std::vector<int64_t> times;
        const std::vector<playertest::PacketNote> all = packets.packets();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].mediaIndex == 0) times.push_back(all[i].pts);
        }
        return times;
    }

    // A recording of the camera, read back: each sample is one whole picture (none begins with a
    // later slice of a picture), later than the one before. Whether every picture decodes
    // cleanly is not asked: a pause may cut the picture that was coming in two, and FFmpeg's RTSP
    // client drops what it held of it at the next play.
    static void expectOnePicturePerSample(const std::string& path) {
        testsupport::ProbedFile file;
        ASSERT_TRUE(rendertest::eventually([&] {
            file = testsupport::probeFile(path);
            return file.opened;
        })) << "the recording is finished, with its index";
        const testsupport::ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        ASSERT_GT(video->packets.size(), 50u);
        // A camera at 25 pictures a second: a millisecond apart at least, in any time base.
        const int64_t apart = av_rescale_q(1000, AVRational{1, 1000000}, video->timeBase);
        for (size_t i = 0; i < video->packets.size(); ++i) {
            const testsupport::ProbedPacket& packet = video->packets[i];
            ASSERT_FALSE(av::continuesPicture(video->codec, packet.data.data(), packet.data.size()))
                << "sample " << i << " is a part of a picture";
            if (i == 0) continue;
            const testsupport::ProbedPacket& before = video->packets[i - 1];
            ASSERT_GE(packet.dts - before.dts, apart) << "decoding times at sample " << i;
            ASSERT_GE(packet.pts - before.pts, apart) << "presentation times at sample " << i;
        }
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

// The camera's server process stops (SIGSTOP) with its connection open. Whatever the viewer asks
// meanwhile takes effect at once; after the time-out the media ends, once. The pause and play
// requests that go to the frozen server wait within the stream's time-out, not each for the
// connection's own (in that row far longer).
TEST_F(LiveStreamTest, AFrozenServerEndsOnceAfterTheTimeOut) {
    struct Row {
        const char* viewer;
        const char* socketTimeout;
        std::vector<int> answers;  // the events that answer one round of the viewer's commands
    };
    const Row rows[] = {
        {"asks for the speed", "2000000", {av::MEDIA_EVENT_SCALE}},
        {"pauses and plays", "600000000", {av::MEDIA_EVENT_PAUSED, av::MEDIA_EVENT_PLAYING}},
    };
    // Posts the command that `answer` answers.
    auto ask = [this](int answer) {
        return answer == av::MEDIA_EVENT_SCALE ? player->setScale(1.0f)
               : answer == av::MEDIA_EVENT_PAUSED ? player->pause()
                                                 : player->play();
    };
    for (const Row& row : rows) {
        for (const char* transport : {"tcp", "udp"}) {
            SCOPED_TRACE(std::string(row.viewer) + " over " + transport);
            testsupport::RtspCamera camera(25);
            REQUIRE_CAMERA(camera);
            events.clear();
            rendertest::LogCapture log;
            ASSERT_TRUE(player->setProp("source.rtsp_transport", transport));
            ASSERT_TRUE(player->setProp("source.rw_timeout", "2000000"));
            ASSERT_TRUE(player->setProp("source.timeout", row.socketTimeout));
            ASSERT_NO_FATAL_FAILURE(playUntilPackets(camera.url()));
            ASSERT_TRUE(packets.waitForPackets(10));
            const std::vector<int> beforeFreeze = events.events();

            camera.process().freeze();
            // A viewer goes on asking while the picture stands still; each request is answered
            // at once, not when the wait for the server ends.
            int posted = 0;
            int answeredBeforeEnd = 0;
            while (events.count(av::MEDIA_EVENT_END) == 0) {
                ASSERT_LT(posted, 600) << "no END";
                for (int answer : row.answers) {
                    ASSERT_EQ(ask(answer), 0);
                    ++posted;
                    std::this_thread::sleep_for(kSnapInterval);
                }
                const std::vector<int> seen = events.events();
                int answered = 0;
                for (size_t i = beforeFreeze.size(); i < seen.size() && seen[i] != av::MEDIA_EVENT_END; ++i) {
                    answered += std::count(row.answers.begin(), row.answers.end(), seen[i]) > 0;
                }
                answeredBeforeEnd = answered;
            }
            // The last few may have met the end on their way.
            EXPECT_GE(answeredBeforeEnd, posted - 3) << "commands waited for the frozen server";
            const int scales = events.count(av::MEDIA_EVENT_SCALE);
            ASSERT_EQ(player->setScale(1.0f), 0);
            ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, scales + 1));
            EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 1);
            EXPECT_EQ(log.countContaining("no data for 2 s"), 1);
            camera.process().thaw();
            player->close();
        }
    }
}

// ffmpeg keeps sending while the viewer pauses. The player's receive buffer is made small (an
// address option), so that a pause of a few seconds overruns it as a long one overruns the
// default buffer. At play the stream goes on at the live picture: no END, a key frame first,
// and what was sent during the pause is not played.
TEST_F(LiveStreamTest, APausedUdpStreamResumesAtTheLivePicture) {
    // 400 packets of 188 bytes: between two and three seconds of the sender's stream.
    const char* const kSmallBuffer = "?fifo_size=400";
    constexpr int64_t kPause_us = 6000000;  // of the sender's stream

    const int playerPort = testsupport::freeLoopbackPort(SOCK_DGRAM);
    testsupport::LossyUdpRelay relay(playerPort, 0);  // counts what is sent
    ASSERT_NE(relay.port(), 0);
    testsupport::UdpTsSender sender(relay.port(), 25);
    ASSERT_TRUE(sender.started()) << "ffmpeg";
    ASSERT_NO_FATAL_FAILURE(
        playUntilPackets("udp://127.0.0.1:" + std::to_string(playerPort) + kSmallBuffer));

    // Datagrams per second of stream, to tell when the pause has lasted kPause_us.
    ASSERT_TRUE(packets.waitForPackets(10));
    const int64_t firstSent = relay.forwarded();
    const int64_t firstTime = videoTimes().back();
    ASSERT_TRUE(packets.waitForPackets(60));
    const double sentPerUs =
        static_cast<double>(relay.forwarded() - firstSent) / static_cast<double>(videoTimes().back() - firstTime);
    ASSERT_GT(sentPerUs, 0.0);

    ASSERT_EQ(player->pause(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
    const size_t handedBefore = packets.packets().size();
    const int64_t lastBefore = videoTimes().back();
    const int64_t sentAtPause = relay.forwarded();
    const auto pauseSent = static_cast<int64_t>(sentPerUs * static_cast<double>(kPause_us));
    ASSERT_TRUE(rendertest::eventually([&] { return relay.forwarded() - sentAtPause >= pauseSent; }));

    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING, 2));
    ASSERT_TRUE(packets.waitForPackets(handedBefore + 25));
    const playertest::PacketNote first = packets.packets()[handedBefore];
    EXPECT_EQ(first.mediaIndex, 0);
    EXPECT_NE(first.flags & AV_PKT_FLAG_KEY, 0) << "play starts at a key frame";
    EXPECT_GE(first.pts - lastBefore, kPause_us / 2) << "what came during the pause was played";
    const std::string snapshot = dir.file("after-pause.bmp");
    ASSERT_EQ(player->snap(snapshot.c_str()), 0);
    EXPECT_TRUE(rendertest::eventually([&] { return playertest::snapshotComplete(snapshot, kWidth, kHeight); }));
    EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 0);
}

// After each play that follows a pause, FFmpeg bases the RTSP times anew, seconds back. The
// position and the times of the packets handed on go on instead.
// The camera repeats its parameter sets before each slice of a key picture, so FFmpeg hands each
// key picture on in several packets of one time: the recording must hold each picture once.
TEST_F(LiveStreamTest, RtspTimesGoOnAcrossPauseAndPlay) {
    for (const char* transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        testsupport::RtspCamera camera(25);
        REQUIRE_CAMERA(camera);
        events.clear();
        const size_t rowStart = packets.packets().size();
        const std::string recording = dir.file(std::string(transport) + ".mp4");
        ASSERT_TRUE(player->setProp("source.rtsp_transport", transport));
        ASSERT_EQ(player->open(camera.url().c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        ASSERT_EQ(player->play(), 0);
        ASSERT_EQ(player->startRecord(recording.c_str()), 0);
        for (int pair = 1; pair <= 3; ++pair) {
            SCOPED_TRACE("pause " + std::to_string(pair));
            ASSERT_TRUE(packets.waitForPackets(packets.packets().size() + 25));
            ASSERT_EQ(player->pause(), 0);
            ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED, pair));
            const int64_t before = player->getTime();
            ASSERT_EQ(player->play(), 0);
            ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING, pair + 1));
            const size_t seen = packets.packets().size();
            int64_t lowest = INT64_MAX;
            ASSERT_TRUE(rendertest::eventually([&] {
                lowest = std::min<int64_t>(lowest, player->getTime());
                return packets.packets().size() >= seen + 25;
            }));
            EXPECT_GE(lowest, before) << "the position went back";
        }
        const std::vector<int64_t> times = videoTimes(rowStart);
        const auto back = std::adjacent_find(times.begin(), times.end(), [](int64_t a, int64_t b) { return b < a; });
        EXPECT_TRUE(back == times.end()) << "video times went back from " << *back << " to " << *(back + 1);
        player->stopRecord();
        ASSERT_NO_FATAL_FAILURE(expectOnePicturePerSample(recording));
        player->close();
    }
}

// A live stream that has ended cannot seek: each seek answers SEEKING and SEEKED, and the end
// is not reported again (a host that reconnects on END would reconnect at every seek).
TEST_F(LiveStreamTest, SeeksOnAnEndedLiveStreamDoNotEndItAgain) {
    const int port = testsupport::freeLoopbackPort(SOCK_DGRAM);
    testsupport::LossyUdpRelay relay(port, 0);
    auto sender = std::make_unique<testsupport::UdpTsSender>(relay.port(), 25);
    ASSERT_TRUE(sender->started()) << "ffmpeg";
    // Opened once the sender sends: on a busy machine its start can outlast the time-out.
    ASSERT_TRUE(rendertest::eventually([&] { return relay.forwarded() > 0; })) << "no datagram from ffmpeg";
    ASSERT_TRUE(player->setProp("source.rw_timeout", "2000000"));
    ASSERT_NO_FATAL_FAILURE(playUntilPackets("udp://127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(player->seekable());
    sender.reset();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));

    for (int seek = 1; seek <= 2; ++seek) {
        ASSERT_EQ(player->seek(1000), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED, seek));
        EXPECT_EQ(events.count(av::MEDIA_EVENT_SEEKING), seek);
    }
    // A command after the seeks: the read loop has had its turns.
    ASSERT_EQ(player->setScale(1.0f), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE));
    EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 1);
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
