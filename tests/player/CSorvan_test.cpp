#include "CSorvan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "Eventually.h"
#include "FfmpegUtil.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PlayerTest.h"
#include "Pranel.h"
#include "RecordingCheck.h"
#include "ResultCodes.h"
#include "ScriptedSource.h"
#include "Snapshot.h"
#include "SorvanFactory.h"

namespace {

using playertest::EventRecorder;
using playertest::PacketRecorder;
using playertest::Script;
using playertest::ScriptedFactory;
using playertest::ScopedSourceFactory;

std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

std::shared_ptr<AVFrame> videoFrame(int width, int height, int index, bool key = false) {
    std::shared_ptr<AVFrame> frame(testsupport::makeVideoFrame(width, height, AV_PIX_FMT_YUV420P, index),
                                   ffmpeg::AVFrameDeleter());
    frame->key_frame = key ? 1 : 0;
    frame->pts = index * 40000;
    return frame;
}

std::vector<uint8_t> planeBytes(const AVFrame* frame) {
    std::vector<uint8_t> bytes;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
        const int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            const uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
            bytes.insert(bytes.end(), line, line + width);
        }
    }
    return bytes;
}

class CSorvanTest : public playertest::EngineSuite {
protected:
    void SetUp() override {
        script = std::make_shared<Script>();
        factory = std::make_shared<ScriptedFactory>(script);
        scopedFactory = std::make_unique<ScopedSourceFactory>(factory);
        player = std::make_unique<av::CSorvan>();
        player->setEventSink(&events);
        player->setPacketSink(&packets);
    }

    void TearDown() override {
        player->close();
        player.reset();
        scopedFactory.reset();
        EXPECT_EQ(factory->created.load(), factory->destroyed.load()) << "every source goes back to its factory";
    }

    // Opens the scripted media and waits until its format is known.
    void openScripted(const char* url = "scripted://media") {
        ASSERT_EQ(player->open(url, nullptr), av::result::kOk);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    }

    // Runs after every command posted so far (commands run in order).
    void barrier() {
        const int scales = events.count(av::MEDIA_EVENT_SCALE);
        ASSERT_EQ(player->setScale(player->getScale()), av::result::kOk);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, scales + 1));
    }

    testsupport::TempDir dir;
    std::shared_ptr<Script> script;
    std::shared_ptr<ScriptedFactory> factory;
    std::unique_ptr<ScopedSourceFactory> scopedFactory;
    EventRecorder events;
    PacketRecorder packets;
    std::unique_ptr<av::CSorvan> player;
};

TEST_F(CSorvanTest, OpenPlayToEndStopCloseFiresEventsInOrder) {
    script->addVideoPackets(5);
    openScripted();
    ASSERT_EQ(player->play(), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    EXPECT_EQ(player->getState(), av::kRenderPlaying) << "the end leaves the player playing";
    player->stop();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_STOPPED));
    player->close();

    EXPECT_EQ(events.events(),
              (std::vector<int>{av::MEDIA_EVENT_OPENING, av::MEDIA_EVENT_OPENED, av::MEDIA_EVENT_FORMAT_READY,
                                av::MEDIA_EVENT_PLAYING, av::MEDIA_EVENT_END, av::MEDIA_EVENT_STOPPED,
                                av::MEDIA_EVENT_CLOSED}));
    EXPECT_FALSE(player->isOpen());
    EXPECT_STREQ(player->getUrl(), "");
    const std::vector<playertest::PacketNote> seen = packets.packets();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.front().pts, 40000);
    EXPECT_EQ(seen.front().flags & AV_PKT_FLAG_KEY, AV_PKT_FLAG_KEY);
    EXPECT_EQ(seen.back().pts, 200000);
    EXPECT_EQ(script->lastUrl(), "scripted://media");
}

// Posts a command from inside the playing event, so the wake-up of that post is left over
// once the command has run on its own.
class PokeOnPlaying : public EventRecorder {
public:
    explicit PokeOnPlaying(av::Sorvan& player) : player_(player) {}
    void onMediaEvent(av::Sorvan* player, int type, int64_t value) override {
        EventRecorder::onMediaEvent(player, type, value);
        if (type == av::MEDIA_EVENT_PLAYING) {
            player_.setProp("test.poke", "1");
        }
    }

private:
    av::Sorvan& player_;
};

TEST_F(CSorvanTest, TheEndIsReportedOnceUntilASeekOrANewOpen) {
    PokeOnPlaying poking(*player);
    player->setEventSink(&poking);
    script->durationMs = 1000;
    script->seekMoves = true;
    script->addVideoPackets(3);
    ASSERT_EQ(player->open("scripted://media", nullptr), av::result::kOk);
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    player->play();
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_END));

    // Commands after the end read nothing more; each of them is followed by its own event, so
    // an end they caused would show before the last of them.
    player->pause();
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_PAUSED));
    player->play();
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_PLAYING, 2));
    ASSERT_EQ(player->setScale(1.0f), av::result::kOk);
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_SCALE));
    ASSERT_EQ(player->setScale(1.0f), av::result::kOk);
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_SCALE, 2));
    EXPECT_EQ(poking.count(av::MEDIA_EVENT_END), 1);

    ASSERT_EQ(player->seek(0), av::result::kOk);
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_END, 2)) << "a seek reads again, to the end again";
    ASSERT_EQ(player->setScale(1.0f), av::result::kOk);
    ASSERT_TRUE(poking.waitFor(av::MEDIA_EVENT_SCALE, 3));
    EXPECT_EQ(poking.count(av::MEDIA_EVENT_END), 2);
    player->close();
    player->setEventSink(&events);
}

TEST_F(CSorvanTest, ASeekTheSourceRefusesLeavesThePositionWhereReadingIs) {
    script->durationMs = 10000;
    script->live = true;
    script->seekResult = AVERROR(EINVAL);
    script->endResult = -av::result::kTryAgain;  // then silence, no end
    script->addVideoPackets(20);
    ASSERT_EQ(player->open("scripted://media", nullptr), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    player->play();
    ASSERT_TRUE(script->waitReads(21));
    ASSERT_EQ(player->getTime(), 800);

    ASSERT_EQ(player->seek(300), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED));
    EXPECT_EQ(player->getTime(), 800) << "refused: back to where reading is";
    EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 0);
}

TEST_F(CSorvanTest, FailedOpenKeepsThePlayerOpenAndStopped) {
    script->openResult = av::result::kCannotOpen;
    ASSERT_EQ(player->open("scripted://broken", nullptr), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FAILED));
    EXPECT_TRUE(player->isOpen());
    EXPECT_EQ(player->getState(), av::kRenderStopped);
    EXPECT_EQ(player->getDuration(), 0);
    player->close();
    EXPECT_EQ(events.events(), (std::vector<int>{av::MEDIA_EVENT_OPENING, av::MEDIA_EVENT_FAILED}));
}

TEST_F(CSorvanTest, OpenOnAnOpenPlayerClosesItFirst) {
    script->endResult = -av::result::kTryAgain;  // keeps playing
    openScripted("scripted://first");
    player->play();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING));
    events.clear();

    ASSERT_EQ(player->open("scripted://second", nullptr), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    EXPECT_EQ(events.events(),
              (std::vector<int>{av::MEDIA_EVENT_STOPPED, av::MEDIA_EVENT_CLOSED, av::MEDIA_EVENT_OPENING,
                                av::MEDIA_EVENT_OPENED, av::MEDIA_EVENT_FORMAT_READY}));
    EXPECT_STREQ(player->getUrl(), "scripted://second");
    EXPECT_EQ(script->opens(), 2);
}

TEST_F(CSorvanTest, CloseOfANeverOpenedPlayerDropsQueuedCommands) {
    player->play();
    player->close();
    EXPECT_TRUE(events.events().empty());

    openScripted();
    barrier();
    EXPECT_EQ(events.count(av::MEDIA_EVENT_PLAYING), 0) << "the play posted before close was dropped";
}

TEST_F(CSorvanTest, ArgumentChecks) {
    char buffer[16];
    struct Row {
        const char* name;
        std::function<int()> call;
        int expected;
    };
    const Row rows[] = {
        {"open null", [&] { return player->open(nullptr, nullptr); }, av::result::kInvalid},
        {"open empty", [&] { return player->open("", nullptr); }, av::result::kInvalid},
        {"openInput null", [&] { return player->openInput(nullptr); }, av::result::kInvalid},
        {"seek -1", [&] { return player->seek(-1); }, av::result::kInvalid},
        {"seek past the microsecond range", [&] { return player->seek(INT64_MAX / 1000 + 1); },
         av::result::kInvalid},
        {"seek INT64_MAX", [&] { return player->seek(INT64_MAX); }, av::result::kInvalid},
        {"speed 0.1", [&] { return player->setScale(0.1f); }, av::result::kInvalid},
        {"speed 9", [&] { return player->setScale(9.0f); }, av::result::kInvalid},
        {"snap null", [&] { return player->snap(nullptr); }, av::result::kInvalid},
        {"filter null", [&] { return player->setVideoFilter(nullptr); }, av::result::kInvalid},
        {"record null", [&] { return player->startRecord(nullptr); }, av::result::kInvalid},
        {"setProp null name", [&] { return player->setProp(nullptr, "1") ? 1 : 0; }, 0},
        {"setProp null value", [&] { return player->setProp("a.b", nullptr) ? 1 : 0; }, 0},
        {"existProp null", [&] { return player->existProp(nullptr) ? 1 : 0; }, 0},
        {"getProp null buffer", [&] { return static_cast<int>(player->getProp("a", nullptr, 4)); }, -1},
        {"getProp size 0", [&] { return static_cast<int>(player->getProp("a", buffer, 0)); }, -1},
        {"togglePlay while stopped", [&] { return player->togglePlay(); }, av::result::kOk},
        {"encoded recording", [&] { return player->startEncodeRecord() == av::result::kOk ? 1 : 0; }, 0},
        {"isRecording", [&] { return player->isRecording() ? 1 : 0; }, 0},
    };
    // What needs an open media is refused while closed.
    EXPECT_EQ(player->stepFrame(), av::result::kNotOpen);
    EXPECT_EQ(player->stepKeyFrame(), av::result::kNotOpen);
    EXPECT_EQ(player->inputPacket(nullptr), av::result::kNotOpen);

    // The rest on an open player, whose command thread would run anything posted.
    openScripted();
    events.clear();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.expected);
    }
    barrier();
    EXPECT_EQ(events.events(), std::vector<int>{av::MEDIA_EVENT_SCALE}) << "no rejected call posted anything";

    std::strcpy(buffer, "stale");
    EXPECT_EQ(player->getProp("no.such.name", buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "") << "a missing name leaves an empty text";
    ASSERT_TRUE(player->setProp("custom.key", "a-rather-long-value"));
    EXPECT_TRUE(player->existProp("custom.key"));
    EXPECT_EQ(player->getProp("custom.key", buffer, 6), 0u);
    EXPECT_STREQ(buffer, "a-rat");

    EXPECT_EQ(player->seek(5000), av::result::kOk);
    EXPECT_EQ(player->getTime(), 5000) << "seek answers its target at once";
}

TEST_F(CSorvanTest, SpeedLimitsAndFractions) {
    openScripted();
    ASSERT_EQ(player->setScale(1.5f), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, 1));
    EXPECT_FLOAT_EQ(player->getScale(), 1.5f);

    ASSERT_EQ(player->setScale(8.0f), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, 2));
    EXPECT_EQ(player->faster(), av::result::kInvalid);

    ASSERT_EQ(player->setScale(0.125f), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, 3));
    EXPECT_FLOAT_EQ(player->getScale(), 0.125f);
    EXPECT_EQ(player->slower(), av::result::kInvalid);
    EXPECT_EQ(player->faster(), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE, 4));
    EXPECT_FLOAT_EQ(player->getScale(), 0.375f);

    player->stop();
    player->pause();  // the speed is reset after the stopped event: wait for the next command
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
    EXPECT_FLOAT_EQ(player->getScale(), 1.0f) << "stop returns to normal speed";
}

TEST_F(CSorvanTest, SourcePropertiesReachTheNextOpen) {
    av::SorvanFactory::setProp("source.max_delay", "500000");
    av::CSorvan fresh;
    av::SorvanFactory::setProp("source.max_delay", "");
    fresh.setEventSink(&events);
    ASSERT_TRUE(fresh.setProp("source.probesize", "5000"));
    ASSERT_TRUE(fresh.setProp("other.thing", "1"));
    ASSERT_EQ(fresh.open("scripted://options", nullptr), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    EXPECT_EQ(script->lastParams(), "max_delay=500000;probesize=5000");
    fresh.close();
}

// Scripts one second of real H.264 (a live source, so nothing waits on pacing).
testsupport::ClipSpec scriptH264(Script& script, int gop = 25) {
    testsupport::ClipSpec spec;
    spec.audio = false;
    spec.seconds = 1.0;
    spec.gop = gop;
    const std::vector<uint8_t> extradata = testsupport::h264Extradata(spec);
    script.format.codec = AV_CODEC_ID_H264;
    script.format.width = spec.width;
    script.format.height = spec.height;
    script.format.setVideoProp(extradata.data(), static_cast<unsigned>(extradata.size()));
    script.live = true;
    for (const testsupport::EncodedPacket& packet : testsupport::encodeH264(spec)) {
        playertest::ScriptItem item;
        item.pts_us = packet.pts_us;
        item.flags = packet.key ? AV_PKT_FLAG_KEY : 0;
        item.data = packet.data;
        script.items.push_back(item);
    }
    return spec;
}

// Checks that path is a finished recording of the scripted H.264 that FFmpeg reads.
void expectH264Recording(const std::string& path, const testsupport::ClipSpec& spec) {
    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    ffmpeg::AVFormatInputPtr input(context);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    ASSERT_EQ(context->nb_streams, 1u);
    EXPECT_EQ(context->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(context->streams[0]->codecpar->width, spec.width);
}

TEST_F(CSorvanTest, PlayerRecordPropertyStartsAFileRecording) {
    const testsupport::ClipSpec spec = scriptH264(*script);
    const std::string path = dir.file("record.mp4");
    openScripted();
    ASSERT_TRUE(player->setProp("player.record", path.c_str()));
    player->play();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    player->stop();  // ends the recording, after the stopped event
    player->close();  // waits for the file to be written out
    expectH264Recording(path, spec);
}

TEST_F(CSorvanTest, ARecordingGoesOnAcrossASeekAhead) {
    const testsupport::ClipSpec spec = scriptH264(*script, 5);
    script->seekMoves = true;
    script->durationMs = 1000;
    const std::string path = dir.file("seeked.mp4");
    openScripted();
    ASSERT_EQ(player->startRecord(path.c_str()), av::result::kOk);
    const auto step = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(player->stepFrame(), av::result::kOk);
        }
    };
    step(4);
    ASSERT_EQ(player->seek(600), av::result::kOk);  // the key frame 15 frames in
    step(3);
    player->stopRecord();
    barrier();
    ASSERT_EQ(packets.packets().size(), 7u);
    EXPECT_EQ(packets.packets()[4].pts, 600000);
    player->close();  // waits for the file to be written out

    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    ffmpeg::AVFormatInputPtr input(context);
    const AVRational timeBase = context->streams[0]->time_base;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    std::vector<int64_t> dts;
    while (av_read_frame(context, packet.get()) == 0) {
        dts.push_back(av_rescale_q(packet->dts, timeBase, AVRational{1, 1000000}));
        av_packet_unref(packet.get());
    }
    ASSERT_EQ(dts.size(), 7u);
    for (size_t i = 1; i < dts.size(); ++i) {
        EXPECT_NEAR(dts[i] - dts[i - 1], 1000000 / spec.fps, 1000) << "packet " << i;
    }
}

TEST_F(CSorvanTest, AnEmptyRecordPathEndsTheRecording) {
    const testsupport::ClipSpec spec = scriptH264(*script);
    const std::string path = dir.file("ended.mp4");
    openScripted();
    ASSERT_TRUE(player->setProp("player.record", path.c_str()));
    ASSERT_EQ(player->stepFrame(), av::result::kOk);
    barrier();
    ASSERT_TRUE(player->setProp("player.record", ""));
    ASSERT_TRUE(rendertest::eventually([&] { return recordtest::checkRecording(path).opened; }))
        << "the file is written out in the background";
    expectH264Recording(path, spec);
    EXPECT_TRUE(player->isOpen());
}

TEST_F(CSorvanTest, CloseFinishesARecordingMadeWhileStopped) {
    const testsupport::ClipSpec spec = scriptH264(*script);
    const std::string path = dir.file("stepped.mp4");
    openScripted();
    ASSERT_EQ(player->startRecord(path.c_str()), av::result::kOk);
    ASSERT_EQ(player->stepFrame(), av::result::kOk);
    barrier();
    ASSERT_EQ(packets.packets().size(), 1u);
    player->close();  // no stop runs: the player never left the stopped state
    expectH264Recording(path, spec);
}

// A file sink whose close holds until the test lets it go, as a file on a slow disk does.
class SlowClosingSink : public av::FileMediaSink {
public:
    bool open(const char*) override { return true; }
    void close() override {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        ++closes_;
    }
    bool isOpen() override { return true; }
    void setFormat(const av::MediaFormat&) override {}
    void onMediaPacket(const std::shared_ptr<AVPacket>&) override {}
    void onMediaEvent(int) override {}
    int setFile(const char*) override { return 0; }
    std::string getFile() override { return std::string(); }

    bool waitCloseEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, playertest::kWaitLimit, [this] { return entered_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int closes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    int closes_ = 0;
};

TEST_F(CSorvanTest, AFileStillBeingWrittenOutHoldsUpNoCommandAndCloseWaitsForIt) {
    auto sink = std::make_shared<SlowClosingSink>();
    player->setFileSinkMaker([sink] { return sink; });
    scriptH264(*script);
    openScripted();
    ASSERT_EQ(player->startRecord(dir.file("slow.mp4").c_str()), av::result::kOk);
    player->stopRecord();
    // Whatever fails below, the file is let go before the player is closed.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [sink](void*) { sink->release(); });
    ASSERT_TRUE(sink->waitCloseEntered());
    ASSERT_EQ(player->play(), av::result::kOk);
    ASSERT_EQ(player->pause(), av::result::kOk);
    EXPECT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED)) << "the pause waited for the file";
    EXPECT_EQ(sink->closes(), 0);
    sink->release();
    player->close();
    EXPECT_EQ(sink->closes(), 1) << "close returned before the file was written out";
}

TEST_F(CSorvanTest, SnapSavesExactlyTheFirstPictureAfterIt) {
    openScripted();
    const std::string path = dir.file("snap.bmp");
    ASSERT_EQ(player->snap(path.c_str()), av::result::kOk);
    barrier();
    EXPECT_FALSE(exists(path)) << "nothing is saved before a picture arrives";

    std::vector<std::shared_ptr<AVFrame>> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(videoFrame(64, 48, i + 1));
        player->onDecodeFrame(frames.back());
    }
    const std::string reference = dir.file("reference.bmp");
    ASSERT_TRUE(av::Snapshot::saveBmp(frames[0].get(), reference.c_str()));
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(readAll(path), readAll(reference));

    ASSERT_EQ(std::remove(path.c_str()), 0);
    player->onDecodeFrame(videoFrame(64, 48, 9));
    EXPECT_FALSE(exists(path)) << "one snap saves one picture";
}

TEST_F(CSorvanTest, SnapsAskedBeforeTheNextPictureAreEachWrittenOnce) {
    openScripted();
    const std::string first = dir.file("first.bmp");
    const std::string second = dir.file("second.jpg");
    ASSERT_EQ(player->snap(first.c_str()), av::result::kOk);
    ASSERT_EQ(player->snap(second.c_str()), av::result::kOk);
    barrier();

    const std::shared_ptr<AVFrame> frame = videoFrame(64, 48, 1);
    player->onDecodeFrame(frame);
    const std::string reference = dir.file("reference.bmp");
    ASSERT_TRUE(av::Snapshot::saveBmp(frame.get(), reference.c_str()));
    ASSERT_TRUE(exists(first)) << "a later request does not replace an earlier one";
    EXPECT_EQ(readAll(first), readAll(reference));
    EXPECT_TRUE(exists(second));

    ASSERT_EQ(std::remove(first.c_str()), 0);
    ASSERT_EQ(std::remove(second.c_str()), 0);
    player->onDecodeFrame(videoFrame(64, 48, 2));
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
}

TEST_F(CSorvanTest, OverlayIsDrawnOnACopyAndTheDecodedFrameStaysUnchanged) {
    player->createOsd(4);
    const int handle = player->osdHandle();
    ASSERT_GE(handle, 0);
    player->createOsd(4);
    EXPECT_EQ(player->osdHandle(), handle) << "a second createOsd keeps the first renderer";

    OsdParam item;
    std::memset(&item, 0, sizeof(item));
    item.x = 4;
    item.y = 4;
    item.fontSize = 24;
    item.alpha = 255;
    item.bkColor = 0x000000FF;
    item.textColor = 0x00FFFFFF;
    item.type = OSD_TYPE_TEXT;
    std::strcpy(item.text, "OSD");
    player->setOsd(0, &item);

    openScripted();
    const std::string withOverlay = dir.file("overlay.bmp");
    ASSERT_EQ(player->snap(withOverlay.c_str()), av::result::kOk);
    barrier();

    std::shared_ptr<AVFrame> decoded = videoFrame(160, 120, 3, true);
    // A second reference, as the decoder keeps for prediction: the picture buffers are shared.
    std::shared_ptr<AVFrame> reference(av_frame_clone(decoded.get()), ffmpeg::AVFrameDeleter());
    const std::vector<uint8_t> before = planeBytes(decoded.get());
    player->onDecodeFrame(decoded);
    EXPECT_EQ(planeBytes(decoded.get()), before) << "the decoder's picture is left as it was";
    EXPECT_EQ(planeBytes(reference.get()), before);

    const std::string plain = dir.file("plain.bmp");
    ASSERT_TRUE(av::Snapshot::saveBmp(decoded.get(), plain.c_str()));
    ASSERT_TRUE(exists(withOverlay));
    EXPECT_NE(readAll(withOverlay), readAll(plain)) << "the snapshot carries the overlay";

    av::MediaFormat format;
    player->getFormat(format);
    EXPECT_EQ(format.width, 160) << "a key frame updates the picture size";
    EXPECT_EQ(format.height, 120);

    player->destroyOsd();
    EXPECT_EQ(player->osdHandle(), -1);
    EXPECT_EQ(osd_Reset(handle), 2) << "the renderer was destroyed";
    player->destroyOsd();
    EXPECT_EQ(player->osdHandle(), -1);
    player->clearOsd();
}

TEST_F(CSorvanTest, DestroyingThePlayerDestroysItsOverlayRenderer) {
    player->createOsd(4);
    const int handle = player->osdHandle();
    ASSERT_GE(handle, 0);
    player.reset();
    EXPECT_EQ(osd_Reset(handle), 2) << "no renderer (nor its fonts) outlives the player";
    player = std::make_unique<av::CSorvan>();
}

TEST_F(CSorvanTest, VideoFilterPropertyFiltersPicturesAndABadFilterLetsThemThrough) {
    openScripted();
    struct Row {
        const char* name;
        const char* value;
        int width;
        int height;
    };
    const Row rows[] = {
        {"vfilter.rotate", "transpose=1", 48, 64},
        {"vfilter.rotate", "no_such_filter=7", 64, 48},
        {"vfilter.rotate", "", 64, 48},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const std::string path = dir.file("filtered" + std::to_string(index++) + ".bmp");
        ASSERT_TRUE(player->setProp(row.name, row.value));
        ASSERT_EQ(player->snap(path.c_str()), av::result::kOk);
        barrier();
        player->onDecodeFrame(videoFrame(64, 48, index));
        const std::vector<char> bmp = readAll(path);
        ASSERT_GE(bmp.size(), 54u);
        int32_t width = 0;
        int32_t height = 0;
        std::memcpy(&width, bmp.data() + 18, 4);
        std::memcpy(&height, bmp.data() + 22, 4);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, -row.height);
    }
}

TEST_F(CSorvanTest, OpenAfterOpenInputOpensTheUrl) {
    MFormat format;
    std::memset(&format, 0, sizeof(format));
    format.codec = AV_CODEC_ID_H264;
    format.width = 320;
    format.height = 240;
    ASSERT_EQ(player->openInput(&format), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    av::MediaFormat seen;
    player->getFormat(seen);
    EXPECT_EQ(seen.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(player->inputPacket(nullptr), av::result::kInvalid);

    ASSERT_EQ(player->open("scripted://after-input", nullptr), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY, 2));
    EXPECT_EQ(script->opens(), 1) << "the url was opened, not the pushed input again";
    EXPECT_EQ(script->lastUrl(), "scripted://after-input");
    EXPECT_EQ(player->inputPacket(nullptr), av::result::kNotOpen) << "the pushed source was dropped";
}

TEST_F(CSorvanTest, OpenInputOnAnOpenPlayerClosesItFirst) {
    openScripted();
    MFormat format;
    std::memset(&format, 0, sizeof(format));
    format.audioCodec = AV_CODEC_ID_PCM_ALAW;
    format.channels = 1;
    format.sampleRate = 8000;
    ASSERT_EQ(player->openInput(&format), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY, 2));
    EXPECT_EQ(events.count(av::MEDIA_EVENT_CLOSED), 1);

    MPacket packet;
    std::memset(&packet, 0, sizeof(packet));
    const uint8_t bytes[160] = {0};
    packet.mediaIndex = 1;
    packet.data = bytes;
    packet.size = sizeof(bytes);
    packet.pts = 20000;
    EXPECT_EQ(player->inputPacket(&packet), av::result::kOk);
    player->play();
    ASSERT_TRUE(packets.waitForPackets(1));
    EXPECT_EQ(packets.packets().front().mediaIndex, 1);
    EXPECT_EQ(packets.packets().front().size, 160);
}

TEST_F(CSorvanTest, CloseNeverHangsOnAStepOverAStalledSource) {
    script->endResult = -av::result::kTryAgain;
    const bool keySteps[] = {false, true};
    for (bool keyStep : keySteps) {
        SCOPED_TRACE(keyStep ? "key-frame step" : "frame step");
        openScripted();
        const int readsBefore = script->reads();
        ASSERT_EQ(keyStep ? player->stepKeyFrame() : player->stepFrame(), av::result::kOk);
        // The step keeps asking the stalled source; wait until it has done so a few times.
        ASSERT_TRUE(script->waitReads(readsBefore + 3));
        player->close();
        EXPECT_FALSE(player->isOpen());
        events.clear();
    }
}

TEST_F(CSorvanTest, CloseInterruptsASourceHangingInOpenReadOrSeek) {
    struct Row {
        const char* name;
        Script::Stall stall;
    };
    const Row rows[] = {
        {"open", Script::Stall::Open},
        {"read", Script::Stall::Read},
        {"seek", Script::Stall::Seek},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hanging = std::make_shared<Script>();
        hanging->stall = row.stall;
        hanging->durationMs = 10000;
        hanging->addVideoPackets(3);
        ScopedSourceFactory scoped(std::make_shared<ScriptedFactory>(hanging));
        av::CSorvan fresh;
        EventRecorder seen;
        fresh.setEventSink(&seen);
        ASSERT_EQ(fresh.open("scripted://hanging", nullptr), av::result::kOk);
        if (row.stall != Script::Stall::Open) {
            ASSERT_TRUE(seen.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        }
        if (row.stall == Script::Stall::Read) {
            fresh.play();
        } else if (row.stall == Script::Stall::Seek) {
            fresh.seek(1000);
        }
        ASSERT_TRUE(hanging->waitStalled());
        fresh.close();
        EXPECT_FALSE(fresh.isOpen());
        EXPECT_GE(hanging->interrupts(), 1);
    }
}

TEST_F(CSorvanTest, StopEndsAStepOverAStalledSource) {
    script->endResult = -av::result::kTryAgain;
    openScripted();
    const bool keySteps[] = {false, true};
    int stops = 0;
    for (bool keyStep : keySteps) {
        SCOPED_TRACE(keyStep ? "key-frame step" : "frame step");
        const int readsBefore = script->reads();
        ASSERT_EQ(keyStep ? player->stepKeyFrame() : player->stepFrame(), av::result::kOk);
        ASSERT_TRUE(script->waitReads(readsBefore + 2));
        player->stop();
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_STOPPED, ++stops)) << "the stop ran while the source stalled";
        EXPECT_TRUE(player->isOpen());
    }
}

TEST_F(CSorvanTest, StepHandsOnOneVideoPacketAndTheAudioBeforeIt) {
    for (int i = 0; i < 3; ++i) {
        playertest::ScriptItem audio;
        audio.streamIndex = 1;
        audio.pts_us = 20000 + i * 20000;
        script->items.push_back(audio);
    }
    script->addVideoPackets(3);
    openScripted();
    ASSERT_EQ(player->stepFrame(), av::result::kOk);
    barrier();
    std::vector<playertest::PacketNote> seen = packets.packets();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back().mediaIndex, 0);

    // A key-frame step drops everything up to the next key frame (the 26th video packet), then
    // hands on the packets behind it until the decoder lets the key frame out.
    script->items.clear();
    script->resetCursor();
    script->addVideoPackets(30);
    script->items.erase(script->items.begin());  // the first key packet
    ASSERT_EQ(player->stepKeyFrame(), av::result::kOk);
    // No decoder lets a key frame out here, so it reads on to the end of the script.
    barrier();
    seen = packets.packets();
    ASSERT_EQ(seen.size(), 4u + 5u);
    EXPECT_EQ(seen[4].pts, 40000 + 25 * 40000);
    EXPECT_NE(seen[4].flags & AV_PKT_FLAG_KEY, 0);
    EXPECT_EQ(seen[5].pts, 40000 + 26 * 40000);
}

TEST_F(CSorvanTest, PacketsOfAThirdStreamPassUnpaced) {
    script->addVideoPackets(4);
    playertest::ScriptItem data;
    data.streamIndex = 2;
    data.pts_us = 90000000;
    script->items.insert(script->items.begin() + 2, data);
    openScripted();
    player->play();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    const std::vector<playertest::PacketNote> seen = packets.packets();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2].mediaIndex, 2);
}

TEST_F(CSorvanTest, APacketWithoutTimeLeavesThePosition) {
    script->addVideoPackets(3);
    playertest::ScriptItem untimed;
    untimed.pts_us = AV_NOPTS_VALUE;
    script->items.push_back(untimed);
    openScripted();
    player->play();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    ASSERT_EQ(packets.packets().size(), 4u);
    EXPECT_EQ(player->getTime(), 120);
}

TEST_F(CSorvanTest, ALiveSourceIsNeverPaced) {
    // With the pacing clock standing still every paced wait would grow without end.
    player->setClock([] { return int64_t(1000000); });
    script->live = true;
    script->addVideoPackets(200);
    openScripted();
    player->play();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    EXPECT_EQ(packets.packets().size(), 200u);
}

// A pacing clock for a player: pacing reads it once per packet. Each run reads its start time
// for its first three packets and half an hour less from then on, so that, paced from the
// run's start, the fourth packet waits half an hour: until a command cuts the wait short,
// however slow the machine.
class RunClock {
public:
    explicit RunClock(av::CSorvan& player) : state_(std::make_shared<State>()) {
        player.setClock([state = state_] {
            std::lock_guard<std::mutex> lock(state->mutex);
            const int index = state->reads++ - state->runStart;
            return index < 3 ? state->start_us : state->start_us - 1800LL * 1000000;
        });
    }

    void startRun(int64_t start_us) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->runStart = state_->reads;
        state_->start_us = start_us;
    }

private:
    struct State {
        std::mutex mutex;
        int reads = 0;
        int runStart = 0;
        int64_t start_us = 1000LL * 1000000;
    };
    std::shared_ptr<State> state_;
};

TEST_F(CSorvanTest, PlayAfterALongPauseDoesNotBurst) {
    RunClock clock(*player);
    // Packets 1.9 s apart: three pass at once, then each waits.
    script->addVideoPackets(40, 1900000, 1900000);
    const int64_t start_us = 1000LL * 1000000;
    clock.startRun(start_us);
    openScripted();
    player->play();
    ASSERT_TRUE(packets.waitForPackets(3));
    player->pause();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
    const size_t beforePause = packets.packets().size();

    clock.startRun(start_us + 3600LL * 1000000);  // paused for an hour
    player->play();
    ASSERT_TRUE(packets.waitForPackets(beforePause + 3));
    player->pause();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED, 2));
    // Paced anew, three pass at once and the fourth goes when the pause cuts its wait short;
    // made up at once, the paused hour releases packet after packet until the pause is taken.
    EXPECT_LE(packets.packets().size() - beforePause, 5u);
    EXPECT_LE(packets.packets().size() - beforePause, 4u) << "only a command cuts a wait short";
}

TEST_F(CSorvanTest, ReorderedPicturesArePacedByTheirDecodingTime) {
    RunClock clock(*player);
    // Decoding order I P B B, P B B, ...: presentation times go back at every B picture.
    for (int i = 0; i < 40; ++i) {
        playertest::ScriptItem item;
        const int group = (i - 1) / 3;
        const int position = (i - 1) % 3;
        const int picture = i == 0 ? 0 : position == 0 ? 3 * group + 3 : 3 * group + position;
        item.pts_us = 40000 + picture * 40000LL;
        item.dts_us = i * 40000LL;
        item.flags = i == 0 ? AV_PKT_FLAG_KEY : 0;
        script->items.push_back(item);
    }
    openScripted();
    player->play();
    ASSERT_TRUE(packets.waitForPackets(3));
    player->pause();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
    // Paced, the fourth packet waits until the pause; unpaced, the whole script goes through
    // before the pause is taken.
    EXPECT_LE(packets.packets().size(), 5u);
    EXPECT_LE(packets.packets().size(), 4u);
}

// Notes the pictures the decoders hand to the player, then lets them go on as usual.
class PictureNotingPlayer : public av::CSorvan {
public:
    void onDecodeFrame(std::shared_ptr<AVFrame> frame) override {
        if (frame && frame->nb_samples <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            pts_.push_back(frame->pts);
            changed_.notify_all();
        }
        av::CSorvan::onDecodeFrame(std::move(frame));
    }

    bool waitForPictures(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, playertest::kWaitLimit, [&] { return pts_.size() >= count; });
    }

    std::vector<int64_t> pictures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int64_t> pts_;
};

// The decoder keeps the last pictures of a clip with B-frames back for reordering; the end of
// the media must let them out, and the next run after a seek back must decode all of them again.
TEST_F(CSorvanTest, EveryPictureOfAReorderedClipComesOutAtTheEndAndAgainAfterASeekBack) {
    testsupport::ClipSpec spec;
    spec.bframes = true;
    spec.seconds = 1.0;
    const std::vector<testsupport::EncodedPacket> encoded = testsupport::encodeH264(spec);
    ASSERT_EQ(encoded.size(), 25u);
    std::vector<int64_t> shown;
    for (const testsupport::EncodedPacket& packet : encoded) {
        playertest::ScriptItem item;
        item.pts_us = packet.pts_us;
        item.dts_us = packet.dts_us;
        item.flags = packet.key ? AV_PKT_FLAG_KEY : 0;
        item.data = packet.data;
        script->items.push_back(item);
        shown.push_back(packet.pts_us);
    }
    std::sort(shown.begin(), shown.end());
    script->live = true;  // unpaced: the test need not wait for the media's own time
    script->seekMoves = true;
    script->durationMs = 1000;
    script->format.codec = AV_CODEC_ID_H264;
    script->format.width = spec.width;
    script->format.height = spec.height;
    const std::vector<uint8_t> extradata = testsupport::h264Extradata(spec);
    script->format.setVideoProp(extradata.data(), static_cast<unsigned>(extradata.size()));

    player->close();
    auto* noting = new PictureNotingPlayer();
    player.reset(noting);
    player->setEventSink(&events);
    player->setPacketSink(&packets);
    openScripted();

    ASSERT_EQ(player->play(), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    ASSERT_TRUE(noting->waitForPictures(shown.size())) << "the pictures held back come out at the end";
    EXPECT_EQ(noting->pictures(), shown);

    ASSERT_EQ(player->seek(0), av::result::kOk);
    ASSERT_EQ(player->play(), av::result::kOk);
    ASSERT_TRUE(noting->waitForPictures(2 * shown.size())) << "after the end the decoder takes packets again";
    const std::vector<int64_t> all = noting->pictures();
    EXPECT_EQ(std::vector<int64_t>(all.begin() + shown.size(), all.end()), shown);
}

TEST_F(CSorvanTest, SeekFiresSeekingAndSeekedAndReachesTheSource) {
    script->durationMs = 10000;
    script->endResult = -av::result::kTryAgain;
    openScripted();
    EXPECT_TRUE(player->seekable());
    EXPECT_EQ(player->getDuration(), 10000);
    EXPECT_TRUE(player->controlSource(7, 8));
    ASSERT_EQ(player->seek(2500), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED));
    EXPECT_EQ(script->lastSeek(), 2500000);
    const std::vector<int> seen = events.events();
    EXPECT_EQ(std::vector<int>(seen.end() - 2, seen.end()),
              (std::vector<int>{av::MEDIA_EVENT_SEEKING, av::MEDIA_EVENT_SEEKED}));
}

TEST_F(CSorvanTest, ADecoderThatCannotOpenFailsAndClosesTheMedia) {
    script->format.codec = 0x7ffff;  // no decoder has this number
    ASSERT_EQ(player->open("scripted://media", nullptr), av::result::kOk);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_CLOSED));
    const std::vector<int> seen = events.events();
    EXPECT_EQ(std::vector<int>(seen.end() - 2, seen.end()),
              (std::vector<int>{av::MEDIA_EVENT_FAILED, av::MEDIA_EVENT_CLOSED}));
    EXPECT_FALSE(player->seekable());
    EXPECT_EQ(player->getDuration(), 0);
}

TEST_F(CSorvanTest, TheSourceIsQueriedOnlyOnceItHasOpened) {
    // While open runs the source is filling in its format: host queries must not reach it.
    script->stall = Script::Stall::Open;
    script->durationMs = 10000;
    ASSERT_EQ(player->open("scripted://media", nullptr), av::result::kOk);
    ASSERT_TRUE(script->waitStalled());
    EXPECT_FALSE(player->seekable());
    EXPECT_EQ(player->getDuration(), 0);
    EXPECT_FALSE(player->controlSource(7, 8));
    // ... and yet close interrupts the open.
    player->close();
    EXPECT_GE(script->interrupts(), 1);
}

// Audio a second ahead of the video: every audio packet after a video one moves the position a
// second on. That is one condition, logged when it starts and, with its count, when it ends.
TEST_F(CSorvanTest, StreamsWhoseTimesLieApartAreLoggedOnceNotAtEveryPacket) {
    rendertest::LogCapture log;
    for (int i = 0; i < 10; ++i) {
        playertest::ScriptItem video;
        video.pts_us = 40000 + i * 40000;
        script->items.push_back(video);
        playertest::ScriptItem audio = video;
        audio.streamIndex = 1;
        audio.pts_us += 1000000;
        script->items.push_back(audio);
    }
    openScripted();
    player->play();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    ASSERT_EQ(packets.packets().size(), 20u);
    player->close();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_CLOSED));
    EXPECT_EQ(log.countContaining(") packet(audio)."), 1);
    EXPECT_EQ(log.countContaining(") packets jumped until the close: 10 jumps"), 1);
}

TEST_F(CSorvanTest, TimestampsAtTheEdgesOfTheRangePassWithoutOverflow) {
    const int64_t times[] = {INT64_MAX, INT64_MIN + 1, 40000, INT64_MAX - 1, -1, INT64_MIN + 2, 80000};
    for (int64_t pts : times) {
        playertest::ScriptItem item;
        item.pts_us = pts;
        script->items.push_back(item);
        playertest::ScriptItem audio = item;
        audio.streamIndex = 1;
        script->items.push_back(audio);
    }
    openScripted();
    player->play();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    EXPECT_EQ(packets.packets().size(), 2 * std::size(times));
    EXPECT_EQ(player->getTime(), 80);
}

// A host whose sink takes the host's own lock: another host thread holding that lock may
// still call the player's queries and operations while the sink waits for it.
class LockingSinks : public EventRecorder, public av::MediaPacketSink {
public:
    explicit LockingSinks(bool inPackets) : inPackets_(inPackets) {}

    void onMediaEvent(av::Sorvan* player, int type, int64_t value) override {
        EventRecorder::onMediaEvent(player, type, value);
        if (!inPackets_ && type == av::MEDIA_EVENT_PLAYING) takeHostLock();
    }
    void onMediaFormat(const MFormat*) override {}
    void onMediaPacket(const MPacket*) override {
        if (inPackets_) takeHostLock();
    }
    void onMediaEnd() override {}

    // The host's own lock, held by the test's host thread; the sink's wait for it is bounded
    // so that a player that still calls sinks under its lock fails the test instead of
    // hanging it. (A mutex and a condition: the sanitizers see through both.)
    class HostLock {
    public:
        void lock() {
            std::unique_lock<std::mutex> guard(mutex_);
            free_.wait(guard, [this] { return !held_; });
            held_ = true;
        }
        void unlock() {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                held_ = false;
            }
            free_.notify_all();
        }
        bool tryLockFor(std::chrono::seconds limit) {
            std::unique_lock<std::mutex> guard(mutex_);
            if (!free_.wait_for(guard, limit, [this] { return !held_; })) return false;
            held_ = true;
            return true;
        }

    private:
        std::mutex mutex_;
        std::condition_variable free_;
        bool held_ = false;
    };
    HostLock hostLock;

    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, playertest::kWaitLimit, [this] { return entered_; });
    }
    // True when every wait for the host lock got it.
    bool allTaken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_ && !missed_;
    }

private:
    void takeHostLock() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (entered_) return;
            entered_ = true;
        }
        changed_.notify_all();
        const bool taken = hostLock.tryLockFor(std::chrono::seconds(20));
        if (taken) hostLock.unlock();
        std::lock_guard<std::mutex> lock(mutex_);
        missed_ = !taken;
    }

    bool inPackets_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool missed_ = false;
};

TEST_F(CSorvanTest, SinksRunWithoutThePlayersLockSoAHostLockCannotDeadlock) {
    for (bool inPackets : {true, false}) {
        SCOPED_TRACE(inPackets ? "packet sink" : "event sink");
        LockingSinks sinks(inPackets);
        player->setEventSink(&sinks);
        player->setPacketSink(&sinks);
        script->items.clear();
        script->resetCursor();
        script->durationMs = 10000;
        script->addVideoPackets(5);
        ASSERT_EQ(player->open("scripted://media", nullptr), av::result::kOk);
        ASSERT_TRUE(sinks.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        {
            std::unique_lock<LockingSinks::HostLock> hostLock(sinks.hostLock);
            player->play();
            ASSERT_TRUE(sinks.waitEntered());
            // The sink now waits for the host lock held here.
            av::MediaFormat format;
            EXPECT_EQ(player->getDuration(), 10000);
            EXPECT_TRUE(player->getFormat(format));
            EXPECT_TRUE(player->seekable());
            EXPECT_EQ(player->seek(1000), av::result::kOk);
            EXPECT_EQ(player->getScale(), 1.0f);
        }
        player->close();
        player->setEventSink(&events);
        player->setPacketSink(&packets);
        EXPECT_TRUE(sinks.allTaken());
    }
}

TEST_F(CSorvanTest, PacketSinkReceivesTheOpenedFormat) {
    script->format.codec = AV_CODEC_ID_H264;
    script->format.width = 640;
    script->format.height = 360;
    script->format.audioCodec = AV_CODEC_ID_AAC;
    script->format.channels = 2;
    script->format.sampleRate = 44100;
    openScripted();
    barrier();  // the format notice follows the format-ready event
    ASSERT_EQ(packets.formats(), 1);
    const MFormat format = packets.lastFormat();
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.width, 640);
    EXPECT_EQ(format.height, 360);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100);
}

TEST(CSorvanStatics, AvOffsetIsMeasuredOnlyBetweenPointsWithATime) {
    using av::TimePoint;
    const struct {
        const char* name;
        TimePoint video;
        TimePoint audio;
        bool measured;
        int64_t offset_ms;
    } rows[] = {
        {"video 240 ms ahead", {10000000, 5240000}, {10000000, 5000000}, true, 240},
        {"video 250 ms behind", {10000000, 5000000}, {10000000, 5250000}, true, -250},
        {"100 ms, read 100 ms apart", {10100000, 5200000}, {10000000, 5000000}, true, 100},
        {"beyond 32 bits", {1000, INT64_MAX}, {1000, 1000}, true, INT64_MAX / 1000},
        // The resampler's tail plays without a time of its own.
        {"audio without a time", {10000000, 5000000}, {10000000, AV_NOPTS_VALUE}, false, 0},
        {"no picture shown yet", {}, {10000000, 5000000}, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int64_t offset = -12345;
        ASSERT_EQ(av::CSorvan::avOffsetMs(row.video, row.audio, offset), row.measured);
        if (row.measured) {
            EXPECT_EQ(offset, row.offset_ms);
        }
    }
}

// A packet sink that keeps the format record it was given and reads it again with every packet.
class FormatKeepingSink : public av::MediaPacketSink {
public:
    void onMediaFormat(const MFormat* format) override { format_ = format; }
    void onMediaPacket(const MPacket*) override {
        if (format_ && format_->vprop && format_->vpropSize > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.assign(format_->vprop, format_->vprop + format_->vpropSize);
        }
    }
    void onMediaEnd() override {}
    std::vector<uint8_t> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    const MFormat* format_ = nullptr;
    std::mutex mutex_;
    std::vector<uint8_t> seen_;
};

TEST_F(CSorvanTest, TheFormatRecordStaysValidWhileTheMediaIsOpen) {
    scriptH264(*script);
    const std::vector<uint8_t> expected(script->format.getVideoProp(),
                                        script->format.getVideoProp() + script->format.getVideoPropSize());
    FormatKeepingSink sink;
    player->setPacketSink(&sink);
    openScripted();
    ASSERT_EQ(player->stepFrame(), av::result::kOk);
    barrier();
    EXPECT_EQ(sink.seen(), expected) << "the parameter bytes behind the record were gone";
    player->setPacketSink(nullptr);
}

TEST(CSorvanStatics, UrlsLoseTheirUserInformationInLogs) {
    struct Row {
        const char* url;
        const char* redacted;
    };
    const Row rows[] = {
        {"rtsp://admin:secret@10.0.0.5:554/stream", "rtsp://10.0.0.5:554/stream"},
        {"rtsp://admin@camera", "rtsp://camera"},
        {"rtsp://camera/path@odd", "rtsp://camera/path@odd"},
        {"/media/clip.mp4", "/media/clip.mp4"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(av::CSorvan::redactUrl(row.url), row.redacted);
    }
}

}  // namespace
