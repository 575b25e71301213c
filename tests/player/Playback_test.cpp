// End to end: a generated clip through the real source, decoders, renders (dummy SDL drivers),
// snapshots and file recording.

#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Eventually.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "PictureMatch.h"
#include "PlayerTest.h"
#include "ScriptedSource.h"
#include "CSorvan.h"
#include "SdlVideoWindow.h"

namespace {

using playertest::EventRecorder;
using playertest::PacketRecorder;

// What probe() found. The stream fields are filled before decoding starts, so they can be set
// while ok is still false; width and height come from a decoded picture, not from the container.
struct Decoded {
    bool ok = false;
    int streams = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    int width = 0;
    int height = 0;
};

// Opens a file with FFmpeg and decodes its first video picture.
Decoded probe(const std::string& path) {
    Decoded result;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) {
        return result;
    }
    // Owns the context from here on, so every later return closes the file. The return above needs
    // no cleanup, because avformat_open_input frees the context itself when it fails.
    ffmpeg::AVFormatInputPtr input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) {
        return result;
    }
    result.streams = static_cast<int>(context->nb_streams);
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    result.hasAudio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    // A file with audio only counts as good: there is no picture to decode, so hasVideo stays
    // false and the size stays 0.
    if (video < 0) {
        result.ok = true;
        return result;
    }
    result.hasVideo = true;
    const AVCodecParameters* parameters = context->streams[video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    ffmpeg::AVCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return result;
    }
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    // Set once the decoder has been told that no more input comes. From then on the file is not
    // read again, and a turn that yields no picture ends the loop.
    bool flushed = false;
    while (!result.ok) {
        int rc = flushed ? AVERROR_EOF : av_read_frame(context, packet.get());
        if (rc == 0 && packet->stream_index != video) {
            av_packet_unref(packet.get());
            continue;
        }
        if (rc == 0) {
            avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
        } else if (!flushed) {
            // A null packet makes the decoder give out pictures it holds back. Without it a short
            // file, such as a still image with a single packet, could end before its picture comes
            // out. Any read error takes this path too, not just the end of the file.
            avcodec_send_packet(decoder.get(), nullptr);
            flushed = true;
        }
        if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            result.ok = true;
            result.width = frame->width;
            result.height = frame->height;
        } else if (flushed) {
            break;
        }
    }
    return result;
}

// Packets of the file's video stream, -1 when it does not open.
int videoPackets(const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) {
        return -1;
    }
    ffmpeg::AVFormatInputPtr input(context);
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    int count = 0;
    // Counts by demuxing alone, without decoding. In a file that opens but has no video stream,
    // `video` is negative and matches no packet, so the answer is 0 rather than -1.
    while (av_read_frame(context, packet.get()) == 0) {
        count += packet->stream_index == video ? 1 : 0;
        av_packet_unref(packet.get());
    }
    return count;
}

// A player made by the public factory, with sinks that record what it reports.
class PlaybackTest : public playertest::EngineSuite {
protected:
    // The sinks are set before any test opens a clip, so that the first format event and the first
    // packets are recorded too.
    void SetUp() override {
        player->setEventSink(&events);
        player->setPacketSink(&packets);
    }

    testsupport::TempDir dir;
    EventRecorder events;
    PacketRecorder packets;
    // Declared last and so destroyed first: the player holds pointers to both sinks and may have
    // files open in the directory, which must outlive it.
    playertest::PlayerPtr player = playertest::makePlayer();
};

TEST_F(PlaybackTest, PlaysSeeksSnapsAndRecordsAGeneratedClip) {
    testsupport::ClipSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.seconds = 2.0;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));

    const std::string recording = dir.file("recording.mp4");
    const std::string jpeg = dir.file("snap.jpg");
    const std::string bmp = dir.file("snap.bmp");

    ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    av::MediaFormat format;
    ASSERT_TRUE(player->getFormat(format));
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.width, 640);
    EXPECT_EQ(format.height, 360);
    EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_TRUE(player->seekable());
    EXPECT_NEAR(player->getDuration(), 2000, 100);

    // Started before play because the final check compares the recording with all video packets
    // handed on, the first one included.
    ASSERT_EQ(player->startRecord(recording.c_str()), 0);
    ASSERT_EQ(player->snap(jpeg.c_str()), 0);
    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));

    int video = 0;
    int audio = 0;
    for (const playertest::PacketNote& note : packets.packets()) {
        (note.mediaIndex == 0 ? video : audio) += 1;
    }
    // 2 s at 25 pictures a second. The audio bound is looser because the packet count depends on
    // the sample rate: AAC puts 1024 samples in a packet, which makes about 86 packets at 44.1
    // kHz.
    EXPECT_EQ(video, 50);
    EXPECT_GT(audio, 80);

    // Paused, nothing is read: the position is the seek's target until play, however slow the machine.
    ASSERT_EQ(player->pause(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
    ASSERT_EQ(player->seek(1000), 0);
    EXPECT_EQ(player->getTime(), 1000) << "seek answers its target at once";
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED));
    EXPECT_EQ(player->getTime(), 1000);
    ASSERT_EQ(player->play(), 0);
    ASSERT_EQ(player->snap(bmp.c_str()), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END, 2)) << "after the seek the rest plays to the end again";
    // The last picture starts at 49 x 40 = 1960 ms, so the bound leaves 60 ms of slack.
    EXPECT_GE(player->getTime(), 1900);

    // The recorder was never cleared, so this covers both runs: the 50 packets of the first and
    // those read after the seek. It is taken after the second end event, when the reader has come
    // to the end again.
    int videoHandedOn = 0;
    for (const playertest::PacketNote& note : packets.packets()) {
        videoHandedOn += note.mediaIndex == 0 ? 1 : 0;
    }

    player->stop();
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_STOPPED));
    player->close();
    // The files are examined only after this event: an MP4 still being written normally lacks the
    // index a reader needs.
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_CLOSED));

    // FFmpeg opens a still image as a video stream with one picture, so probe() serves for both
    // formats.
    for (const std::string& picture : {jpeg, bmp}) {
        SCOPED_TRACE(picture);
        const Decoded decoded = probe(picture);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, 640);
        EXPECT_EQ(decoded.height, 360);
    }

    const Decoded recorded = probe(recording);
    ASSERT_TRUE(recorded.ok);
    EXPECT_EQ(recorded.streams, 2);
    EXPECT_TRUE(recorded.hasVideo);
    EXPECT_TRUE(recorded.hasAudio);
    EXPECT_EQ(recorded.width, 640);
    EXPECT_EQ(videoPackets(recording), videoHandedOn) << "the recording keeps what was read after the seek";
}

// Decoders that find the picture's size and format only in the stream's parameters, not in
// any extra data, still get them: every picture is decoded and shown, up to the last.
TEST_F(PlaybackTest, CodecsWithoutExtraDataPlayToTheirEnd) {
    using Video = testsupport::ClipSpec::Video;
    struct Row {
        Video codec;
        const char* container;
    };
    const Row rows[] = {
        {Video::Ffv1, "mkv"}, {Video::Ffv1, "avi"},  {Video::Raw, "nut"},   {Video::Raw, "avi"},
        {Video::Raw, "mkv"},  {Video::Mpeg2, "ts"},  {Video::Mjpeg, "avi"},
    };
    // Fetched once and used for every row, so the test relies on the player keeping the same
    // window object across close and open. The cast gives null if the player draws through another
    // kind of window.
    auto* window = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan&>(*player).videoWindow());
    ASSERT_NE(window, nullptr);
    for (const Row& row : rows) {
        const std::string name = std::string(testsupport::videoCodecName(row.codec)) + "." + row.container;
        SCOPED_TRACE(name);
        // An FFmpeg build without this encoder cannot make the clip; the other rows still run.
        if (!testsupport::videoEncoderAvailable(row.codec)) {
            continue;
        }
        testsupport::ClipSpec spec;
        spec.width = 160;
        spec.height = 120;
        spec.seconds = 1.0;
        spec.audio = false;
        spec.videoCodec = row.codec;
        const std::string clip = dir.file(name);
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
        // Starts the event counts at zero for each row, so the waits below cannot be met by an
        // event of the row before.
        events.clear();
        ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        ASSERT_EQ(player->play(), 0);
        // Waits for either outcome, so a decoder that fails ends the wait at once instead of using
        // up the 30 s limit.
        ASSERT_TRUE(rendertest::eventually(
            [&] { return events.count(av::MEDIA_EVENT_END) > 0 || events.count(av::MEDIA_EVENT_FAILED) > 0; }));
        ASSERT_EQ(events.count(av::MEDIA_EVENT_FAILED), 0) << "the decoder did not open";
        // Start time of the last picture: with 25 pictures in 1 s it is 24 x 1000000 / 25 = 960000
        // us. The draw is polled because the end event alone does not prove that this picture has
        // been shown.
        const int64_t last_us = (static_cast<int64_t>(spec.seconds * spec.fps) - 1) * 1000000 / spec.fps;
        EXPECT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts >= last_us; }))
            << "the last picture shown is at " << window->lastDraw().framePts << " us";
        player->close();
    }
}

TEST_F(PlaybackTest, ASnapshotWhilePausedIsWrittenAtOnceAndAudioAloneHasNone) {
    testsupport::ClipSpec spec;
    spec.seconds = 4.0;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));
    testsupport::ClipSpec audioSpec;
    audioSpec.video = false;
    audioSpec.seconds = 1.0;
    const std::string audioClip = dir.file("audio.mp4");
    ASSERT_TRUE(testsupport::writeClip(audioClip, audioSpec));

    ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    ASSERT_EQ(player->play(), 0);
    // Video and audio packets together: 41 of them cover well under a second of media, so the
    // pause lands far from the end of the 4 s clip.
    ASSERT_TRUE(rendertest::eventually([&] { return packets.packets().size() > 40; }));
    ASSERT_EQ(player->pause(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));

    const std::string snapshot = dir.file("paused.bmp");
    ASSERT_EQ(player->snap(snapshot.c_str()), 0);
    // Polls for the full size, since the file may exist before all of it is written.
    ASSERT_TRUE(rendertest::eventually([&] { return playertest::snapshotComplete(snapshot, spec.width, spec.height); }))
        << "paused, the picture on screen is written without waiting for play";
    // 1 is the paused state; serving the snapshot must not have resumed playback.
    EXPECT_EQ(player->getState(), 1);
    player->close();

    ASSERT_EQ(player->open(audioClip.c_str(), nullptr), 0);
    // The second format event, because the first clip's is still counted: this test does not clear
    // the recorder.
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY, 2));
    EXPECT_NE(player->snap(dir.file("none.bmp").c_str()), 0) << "no picture will ever come";
    player->close();
}

// The decoder has nothing left when the pause runs, and no picture comes until play: the
// snapshot still waiting gets the picture on screen, however long the pause lasts.
TEST_F(PlaybackTest, ASnapshotAskedJustBeforeAPauseIsWrittenWhilePaused) {
    testsupport::ClipSpec spec;
    spec.seconds = 4.0;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));
    auto* window = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan&>(*player).videoWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    ASSERT_EQ(player->play(), 0);
    // Makes sure a picture is on screen before the snapshot is asked for, with about 3 s of the
    // clip still to come.
    ASSERT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts >= 1000000; }));

    const std::string snapshot = dir.file("before-pause.bmp");
    ASSERT_EQ(player->snap(snapshot.c_str()), 0);
    // Follows the request with no wait between, so the pause may overtake it. Whether a last
    // decoded picture or the pause serves the snapshot, the file must be completed without another
    // play.
    ASSERT_EQ(player->pause(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
    EXPECT_TRUE(rendertest::eventually([&] { return playertest::snapshotComplete(snapshot, spec.width, spec.height); }));
    EXPECT_EQ(player->getState(), 1);
    player->close();
}

// A file paused early and sent far ahead shows the picture at the target while it stays
// paused, also when the decoder holds that picture back for the B-frames after it; a snapshot
// then gives that picture.
TEST_F(PlaybackTest, ASeekWhilePausedShowsTheTargetPicture) {
    auto* window = dynamic_cast<av::SdlVideoWindow*>(static_cast<av::CSorvan&>(*player).videoWindow());
    ASSERT_NE(window, nullptr);
    for (const bool bframes : {false, true}) {
        SCOPED_TRACE(bframes ? "with b-frames" : "without b-frames");
        testsupport::ClipSpec spec;
        spec.seconds = 12.0;
        spec.gop = 100;  // key frames at 0, 4 and 8 s: the target lies between two
        spec.bframes = bframes;
        const std::string clip = dir.file(bframes ? "b.mp4" : "p.mp4");
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
        events.clear();
        ASSERT_EQ(player->open(clip.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        ASSERT_EQ(player->play(), 0);
        // Pauses before the second key frame, so what was decoded so far cannot help to reach the
        // target. Decoding has to restart from the key frame at 8 s, picture 200, and run through
        // 60 more pictures.
        ASSERT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts >= 1800000; }));
        ASSERT_EQ(player->pause(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));

        const int targetPicture = 260;  // 10.4 s
        // 260 x 1000000 / 25 = 10400000 us, a whole number of milliseconds, so the division for
        // seek() loses nothing and the exact comparisons below hold.
        const int64_t target_us = int64_t{targetPicture} * 1000000 / spec.fps;
        ASSERT_EQ(player->seek(target_us / 1000), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SEEKED));
        EXPECT_TRUE(rendertest::eventually([&] { return window->lastDraw().framePts >= target_us; }))
            << "the window still shows " << window->lastDraw().framePts << " us";
        // The wait above also ends on a picture past the target, such as 10440000 us; only this
        // check tells the two apart.
        EXPECT_EQ(window->lastDraw().framePts, target_us);

        const std::string snapshot = dir.file(bframes ? "b.bmp" : "p.bmp");
        ASSERT_EQ(player->snap(snapshot.c_str()), 0);
        ASSERT_TRUE(rendertest::eventually([&] { return playertest::snapshotComplete(snapshot, spec.width, spec.height); }));
        // The range is the whole clip, 12 s x 25 = 300 pictures, so a snapshot of the key frame or
        // of a neighbouring picture would give its own index and fail.
        EXPECT_EQ(playertest::closestPicture(snapshot, spec.width, spec.height, 0, 299), targetPicture);
        EXPECT_EQ(player->getState(), 1) << "the seek left the pause";
        EXPECT_EQ(player->getTime(), target_us / 1000);
        // Checked again after the snapshot, since pictures decoded beyond the target to release it
        // must not reach the window while paused.
        EXPECT_EQ(window->lastDraw().framePts, target_us) << "a picture after the target was shown";
        player->close();
    }
}

}  // namespace
