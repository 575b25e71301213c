/*
 * Drives a recorder against a fake store, fake channels and a fake encoder, and checks what it
 * asks of them and in which order. The fakes write their calls into one shared log, so a test can
 * compare a whole sequence that crosses from encoder to channel. A typical test gives the recorder
 * a channel with setStore, calls start, offers pictures, waits until the encoder has taken them
 * and then calls stop. Encoding runs apart from the test's thread, so tests about queued pictures
 * first hold the encoder in a known state. The last test checks the conversion from frame to
 * encoder record without a recorder.
 */
#include "OsdRecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "Eventually.h"
#include "FfmpegUtil.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "RecorderFakes.h"

namespace {

using recordertest::CallLog;
using recordertest::FakeChannel;
using recordertest::FakeEncoder;
using recordertest::FakeStore;
using recordertest::StartedFormat;

// The source has HEVC video, a bitrate and a full AAC track, so that the zeros and H.264 expected
// in the recorded file's format cannot simply be copied from it.
av::MediaFormat sourceFormat(int width, int height, int fps = 25) {
    av::MediaFormat format;
    format.codec = AV_CODEC_ID_HEVC;
    format.width = width;
    format.height = height;
    format.framerate = fps;
    format.bitrate = 4000000;
    format.audioCodec = AV_CODEC_ID_AAC;
    format.channels = 2;
    format.sampleRate = 44100;
    format.sampleBits = 16;
    format.audioBitrate = 128000;
    const unsigned char config[] = {0x12, 0x10};
    format.setAudioConfig(config, sizeof config);
    return format;
}

// Tests pass the result as a temporary that dies at the end of the offerFrame statement, so a
// queued picture has to be kept alive by the recorder itself.
ffmpeg::AVFramePtr picture(int width, int height, int64_t pts) {
    ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(width, height, AV_PIX_FMT_YUV420P, static_cast<int>(pts)));
    frame->pts = pts;
    return frame;
}

class OsdRecorderTest : public ::testing::Test {
protected:
    // Separate from the fixture's set-up so that a test can change the store first, for example
    // mark it as open.
    void makeRecorder() { recorder = std::make_unique<av::OsdRecorder>(store, encoder); }

    // The recorder with a channel "cam", the calls of that set-up forgotten.
    void makeRecorderWithChannel() {
        makeRecorder();
        recorder->setStore("/rec", "cam", 60);
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_NE(store.lastChannel(), nullptr);
        log.clear();
    }

    // Declared first because the store and the encoder are built with it and log into it until
    // they are destroyed.
    CallLog log;
    FakeStore store{log};
    // Shared with the recorder, so a test can still read the inputs after the recorder is gone.
    std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>(log);
    // Declared last and so destroyed first: its destructor still calls the encoder and the store.
    std::unique_ptr<av::OsdRecorder> recorder;
};

TEST_F(OsdRecorderTest, SetStoreConfiguresAndOpensAClosedStoreThenItsChannel) {
    makeRecorder();
    recorder->setStore("/rec", "cam", 60);

    // Store-wide settings come before open, the channel's own settings after openChannel. The
    // comparison is exact, so an extra or reordered call fails as well.
    const std::vector<std::string> expected = {
        "setFileDuration 60",
        "setFileFormat 2",
        "setDeviceSubDir 0",
        "setFileNamePattern %Y%m%d_%H%M%S.mp4",
        "setRecordDir /rec 0.94",
        "setSpacePolicy 2",
        "setIntParam -1",
        "open ",
        "openChannel cam",
        "channel.setDirPattern %Y_%m_%d",
        "channel.setFileNamePattern {c}_%H_%M_%S",
        "channel.setFileDuration 60",
        "channel.setFileFormat 2",
        "channel.setPreferredDir /rec",
    };
    EXPECT_EQ(log.calls(), expected);
}

TEST_F(OsdRecorderTest, SetStoreOnAnOpenStoreTouchesOnlyItsOwnChannel) {
    store.setOpen(true);
    // Stands for another user of the store and has the same name as the recorder's channel, so
    // closing the wrong one would go unnoticed in the log; the open channel counts below cover
    // that.
    FakeChannel* other = static_cast<FakeChannel*>(store.openChannel("cam"));
    ASSERT_NE(other, nullptr);
    makeRecorder();
    log.clear();

    recorder->setStore("/rec", "cam", 60);
    FakeChannel* first = store.lastChannel();
    recorder->setStore("/elsewhere", "cam", 120);

    // On an open store only the record directory is set again. The second setStore closes the
    // recorder's old channel before it opens the next, and the new duration of 120 goes to the
    // channel alone.
    const std::vector<std::string> expected = {
        "setRecordDir /rec 0.94",
        "openChannel cam",
        "channel.setDirPattern %Y_%m_%d",
        "channel.setFileNamePattern {c}_%H_%M_%S",
        "channel.setFileDuration 60",
        "channel.setFileFormat 2",
        "channel.setPreferredDir /rec",
        "closeChannel cam",
        "setRecordDir /elsewhere 0.94",
        "openChannel cam",
        "channel.setDirPattern %Y_%m_%d",
        "channel.setFileNamePattern {c}_%H_%M_%S",
        "channel.setFileDuration 120",
        "channel.setFileFormat 2",
        "channel.setPreferredDir /elsewhere",
    };
    EXPECT_EQ(log.calls(), expected) << "the store stays open and keeps its settings";
    EXPECT_NE(store.lastChannel(), first);
    EXPECT_EQ(store.openChannels(), 2) << "the other recorder's channel and the new one";

    recorder.reset();
    EXPECT_EQ(store.openChannels(), 1) << "destruction gives back only the recorder's channel";
    EXPECT_EQ(log.countExact("close"), 0) << "the store is never closed";
    EXPECT_TRUE(store.isOpen());
}

TEST_F(OsdRecorderTest, StartOpensTheEncoderAndStartsTheChannelInOrder) {
    makeRecorderWithChannel();
    recorder->setBitrate(2000000);

    ASSERT_EQ(recorder->start(sourceFormat(1280, 720)), 0);
    EXPECT_TRUE(recorder->isRecording());

    // The encoder is opened and configured first because its parameter sets must be known when the
    // channel starts its file. The packet callback comes last, so no packet can reach a channel
    // that has not started. The 1 after most ME_ names is the handle of this encoder session.
    const std::vector<std::string> expected = {
        "ME_Open 1280 720 0 25 2 44100 16",
        "ME_SetVideoBitrate 1 2000000",
        "ME_SetGop 1 30",
        "ME_SetH264Params 1 veryfast film,zerolatency 0 0 77",
        "ME_GetH264Prop 1",
        "channel.startRecord cam",
        "ME_SetPacketCallback 1",
    };
    EXPECT_EQ(log.calls(), expected);

    const std::vector<StartedFormat> starts = store.lastChannel()->starts();
    ASSERT_EQ(starts.size(), 1u);
    const MFormat& flat = starts[0].flat;
    EXPECT_EQ(flat.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(flat.width, 1280);
    EXPECT_EQ(flat.height, 720);
    EXPECT_EQ(flat.framerate, 25);
    EXPECT_EQ(starts[0].vprop, encoder->prop) << "the encoder's parameter sets";
    // Stays 0 although the source says 4000000 and setBitrate asked for 2000000; that value goes
    // to the encoder only.
    EXPECT_EQ(flat.bitrate, 0);
    EXPECT_EQ(flat.audioBitrate, 0);
    EXPECT_EQ(flat.audioCodec, 0) << "no audio track in the file";
    EXPECT_EQ(flat.configSize, 0);

    const av::MediaFormat kept = recorder->format();
    // Built with an explicit length, since parameter sets may contain zero bytes that would cut a
    // plain C string short.
    EXPECT_EQ(std::string(kept.videoProp.c_str(), kept.videoProp.size()), encoder->prop);

    log.clear();
    EXPECT_EQ(recorder->start(sourceFormat(640, 360)), 0) << "start while recording does nothing";
    EXPECT_TRUE(log.calls().empty());

    ASSERT_EQ(recorder->stop(), 0);
    EXPECT_FALSE(recorder->isRecording());
    // The encoder is shut down before the channel, so no packet can arrive after the file has
    // ended.
    const std::vector<std::string> stopped = {"ME_Stop 1", "ME_Close 1", "channel.stopRecord cam"};
    EXPECT_EQ(log.calls(), stopped);
}

TEST_F(OsdRecorderTest, RestartWithoutSetBitrateGivesTheEncoderBitrateZero) {
    makeRecorderWithChannel();
    recorder->setBitrate(1500000);
    ASSERT_EQ(recorder->start(sourceFormat(640, 360)), 0);
    recorder->stop();
    ASSERT_EQ(recorder->start(sourceFormat(640, 360)), 0);

    // A bitrate holds for one recording: session 1 gets 1500000, and session 2, started without a
    // new setBitrate, gets 0.
    EXPECT_EQ(log.matching("ME_SetVideoBitrate"),
              (std::vector<std::string>{"ME_SetVideoBitrate 1 1500000", "ME_SetVideoBitrate 2 0"}));
}

TEST_F(OsdRecorderTest, StartWithoutAPictureSizeOrChannelFails) {
    struct Case {
        const char* name;
        int width;
        int height;
    };
    // These sizes are not turned down before ME_Open: the call is logged once, then start gives
    // up, stops the channel and never gets as far as the bitrate.
    const Case cases[] = {{"no media", 0, 0}, {"odd width", 641, 360}, {"odd height", 640, 361}};
    makeRecorderWithChannel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(recorder->start(sourceFormat(c.width, c.height)), -1);
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(log.count("ME_Open"), 1);
        EXPECT_EQ(log.count("channel.stopRecord"), 1);
        EXPECT_EQ(log.count("channel.startRecord"), 0);
        EXPECT_EQ(log.count("ME_SetVideoBitrate"), 0);
    }

    // A second recorder on the same fakes. Without a channel start returns before it touches the
    // encoder, so the log holds no ME_Open after both attempts.
    av::OsdRecorder noChannel(store, encoder);
    log.clear();
    EXPECT_EQ(noChannel.start(sourceFormat(640, 360)), -1) << "setStore never called";
    store.refuseChannels = true;
    noChannel.setStore("/rec", "cam", 60);
    EXPECT_EQ(noChannel.start(sourceFormat(640, 360)), -1) << "the store gave no channel";
    EXPECT_EQ(log.count("ME_Open"), 0);
}

TEST_F(OsdRecorderTest, UnknownFrameRateStillRecords) {
    makeRecorderWithChannel();
    // Both values reach the encoder as 0; a negative rate is not passed on.
    for (int fps : {0, -1}) {
        SCOPED_TRACE(fps);
        log.clear();
        ASSERT_EQ(recorder->start(sourceFormat(640, 360, fps)), 0);
        EXPECT_EQ(log.matching("ME_Open"), std::vector<std::string>{"ME_Open 640 360 0 0 2 44100 16"});
        recorder->stop();
    }
}

TEST_F(OsdRecorderTest, EncoderOpensAtTheSizeOfThePicturesShown) {
    makeRecorderWithChannel();
    // A rotation filter turns the decoder's 640 x 360 into 360 x 640.
    recorder->offerFrame(*picture(360, 640, 0));
    ASSERT_EQ(recorder->start(sourceFormat(640, 360)), 0);
    EXPECT_EQ(log.matching("ME_Open"), std::vector<std::string>{"ME_Open 360 640 0 25 2 44100 16"});
    const StartedFormat started = store.lastChannel()->starts().back();
    EXPECT_EQ(started.flat.width, 360);
    EXPECT_EQ(started.flat.height, 640);
    recorder->stop();

    recorder->forgetFrameSize();
    log.clear();
    ASSERT_EQ(recorder->start(sourceFormat(320, 240)), 0);
    EXPECT_EQ(log.matching("ME_Open"), std::vector<std::string>{"ME_Open 320 240 0 25 2 44100 16"})
        << "a new media: the decoder's size until its pictures arrive";
    recorder->stop();

    recorder->offerFrame(*picture(360, 640, 0));
    log.clear();
    EXPECT_EQ(recorder->start(sourceFormat(0, 0)), -1) << "a picture size noted earlier does not make up for no media";
}

TEST_F(OsdRecorderTest, PicturesAreEncodedInOrderAndPacketsWrittenToTheChannel) {
    makeRecorderWithChannel();
    recorder->offerFrame(*picture(640, 360, 999));  // before the recording: only its size is noted
    ASSERT_EQ(recorder->start(sourceFormat(640, 360)), 0);
    for (int i = 0; i < 5; ++i) {
        recorder->offerFrame(*picture(640, 360, i * 40000));
    }
    // Needed before stop, which frees pictures still in the queue instead of encoding them.
    ASSERT_TRUE(encoder->waitInputs(5));
    recorder->stop();

    const std::vector<MFrame> inputs = encoder->inputs();
    // Five and not six: the picture with pts 999 never reached the encoder.
    ASSERT_EQ(inputs.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(inputs[i].pts, i * 40000);
        EXPECT_EQ(inputs[i].width, 640);
        EXPECT_EQ(inputs[i].type, ME_FRAME_VIDEO);
    }
    EXPECT_EQ(store.lastChannel()->packetPts(), (std::vector<int64_t>{0, 40000, 80000, 120000, 160000}));

    recorder->offerFrame(*picture(640, 360, 7));
    EXPECT_EQ(recorder->queuedFrames(), 0) << "nothing is queued while idle";
}

TEST_F(OsdRecorderTest, AFullQueueDropsTheOldestFramesAndCountsThem) {
    rendertest::LogCapture capture;
    makeRecorderWithChannel();
    ASSERT_EQ(recorder->start(sourceFormat(64, 48)), 0);

    encoder->block();
    recorder->offerFrame(*picture(64, 48, 0));
    // Without this wait picture 0 could still be in the queue when the others arrive, and the drop
    // count would vary.
    ASSERT_TRUE(encoder->waitBlocked()) << "the first picture is in the encoder";
    for (int i = 1; i <= 100; ++i) {
        recorder->offerFrame(*picture(64, 48, i));
    }
    EXPECT_EQ(recorder->queuedFrames(), av::OsdRecordThread::kMaxQueuedFrames);
    // The queue holds 60, so of pictures 1 to 100 the oldest 40 go: 1 to 40 are dropped, 41 to 100
    // stay.
    EXPECT_EQ(recorder->droppedFrames(), 40);
    // Logged at the first drop only with this count; the total follows at stop.
    EXPECT_EQ(capture.count("encoded recording falls behind: 1 frames dropped so far\n"), 1);

    encoder->release();
    // 61 is the picture held in the encoder plus the 60 queued ones.
    ASSERT_TRUE(encoder->waitInputs(61));
    recorder->stop();
    EXPECT_EQ(capture.count("encoded recording stopped. 40 frames dropped\n"), 1);

    const std::vector<MFrame> inputs = encoder->inputs();
    ASSERT_EQ(inputs.size(), 61u);
    EXPECT_EQ(inputs[0].pts, 0);
    for (int i = 1; i <= 60; ++i) {
        // Input 1 has pts 41 and input 60 has pts 100.
        EXPECT_EQ(inputs[i].pts, 40 + i) << "the newest 60 in order";
    }

    // A new recording starts with an empty queue and a fresh count.
    ASSERT_EQ(recorder->start(sourceFormat(64, 48)), 0);
    EXPECT_EQ(recorder->droppedFrames(), 0);
    recorder->stop();
}

TEST_F(OsdRecorderTest, StopFreesQueuedFramesAndDestructionStopsARecording) {
    makeRecorderWithChannel();
    ASSERT_EQ(recorder->start(sourceFormat(64, 48)), 0);
    encoder->block();
    recorder->offerFrame(*picture(64, 48, 0));
    ASSERT_TRUE(encoder->waitBlocked());
    recorder->offerFrame(*picture(64, 48, 1));
    recorder->offerFrame(*picture(64, 48, 2));
    EXPECT_EQ(recorder->queuedFrames(), 2);

    // The destructor frees the queue, waits for the picture in the encoder, then closes
    // everything. The encoder lets go once the queue is empty.
    const av::OsdRecorder* dying = recorder.get();
    std::thread releaser([this, dying] {
        // Releasing earlier would let the encoder take picture 1 before the queue is freed, and
        // the input count below would no longer be 1.
        rendertest::eventually([dying] { return dying->queuedFrames() == 0; });
        encoder->release();
    });
    recorder.reset();
    releaser.join();

    EXPECT_EQ(encoder->inputs().size(), 1u) << "queued pictures are freed, not encoded";
    const std::vector<std::string> calls = log.calls();
    // The log still holds the calls of start, so only the last four, those of the destruction, are
    // compared.
    const std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ME_Stop 1", "ME_Close 1", "channel.stopRecord cam", "closeChannel cam"}));
    EXPECT_EQ(log.countExact("close"), 0) << "the store is never closed";
}

TEST_F(OsdRecorderTest, SetStoreWhileRecordingIsIgnored) {
    makeRecorderWithChannel();
    ASSERT_EQ(recorder->start(sourceFormat(64, 48)), 0);
    recorder->setStore("/other", "cam2", 10);
    // The set-up's own openChannel was cleared from the log, so any entry here would come from the
    // ignored call.
    EXPECT_EQ(log.count("openChannel"), 0);
    EXPECT_EQ(log.count("closeChannel"), 0);
    EXPECT_TRUE(recorder->isRecording());
    recorder->stop();
}

// A record copies the plane pointers and not the pixels, so it is usable only as long as its frame
// lives.
TEST(OsdRecordThreadTest, RecordsLayOverTheFramesPlanes) {
    ffmpeg::AVFramePtr video(testsupport::makeVideoFrame(64, 48, AV_PIX_FMT_YUV420P, 3));
    video->pts = 123456;
    const MFrame v = av::OsdRecordThread::makeRecord(*video);
    EXPECT_EQ(v.type, ME_FRAME_VIDEO);
    EXPECT_EQ(v.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 48);
    EXPECT_EQ(v.pts, 123456);
    EXPECT_EQ(v.channels, 0);
    // Covers all eight slots: those a YUV420P picture leaves unused must match too.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v.data[i], video->data[i]);
        EXPECT_EQ(v.linesize[i], video->linesize[i]);
    }

    ffmpeg::AVFramePtr audio(testsupport::makeAudioFrame(AV_SAMPLE_FMT_S16, 8000, 2, 160, 0));
    const MFrame a = av::OsdRecordThread::makeRecord(*audio);
    EXPECT_EQ(a.type, ME_FRAME_AUDIO) << "a picture of width 0";
    EXPECT_EQ(a.format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.sampleRate, 8000);
    EXPECT_EQ(a.nbSamples, 160);
    // S16 is interleaved, so both channels lie in the first plane.
    EXPECT_EQ(a.data[0], audio->data[0]);
}

}  // namespace
