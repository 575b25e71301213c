// Recording real media of every codec the fixtures make: the file starts at a key frame and
// every picture in it decodes, or the container's refusal is logged and no file is left.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "CFileMediaSink.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "RecordingCheck.h"

namespace {

using testsupport::ClipSpec;

struct Case {
    const char* name;
    ClipSpec::Video codec;
    int gop;                // frames between key frames (25 a second)
    double seconds;         // clip length
    const char* source;     // the clip's container
    const char* target;     // the recording's
    double from_s, to_s;    // the span handed to the sink, by decoding time; starts mid-GOP
    bool refused;           // the target container cannot hold the codec
};

// Each row makes a clip, reads it through the player's source, hands a span of its packets to a
// sink and checks the resulting file with an independent decode. SCOPED_TRACE names the row in
// failures, since all rows share one test.
TEST(RecordingCodecs, EachCodecRecordsFromAKeyFrameOrIsRefused) {
    // At 25 pictures a second a GOP of 250 puts key frames 10 s apart, so the span from 8 s to 11
    // s has its first one near 10 s and the sink must drop about two thirds of it. The HEVC row
    // with a GOP of 50 has to wait from 1 s to 2 s.
    const Case cases[] = {
        {"h264 with audio", ClipSpec::Video::H264, 25, 2.0, "mp4", "mp4", 0.5, 2.0, false},
        {"h264 long gop", ClipSpec::Video::H264, 250, 12.0, "mp4", "mp4", 8.0, 11.0, false},
        {"hevc", ClipSpec::Video::Hevc, 50, 5.0, "mkv", "mp4", 1.0, 4.0, false},
        {"hevc from mp4", ClipSpec::Video::Hevc, 25, 2.0, "mp4", "mp4", 0.5, 2.0, false},
        {"vp9", ClipSpec::Video::Vp9, 25, 2.0, "mkv", "mp4", 0.5, 2.0, false},
        {"av1", ClipSpec::Video::Av1, 25, 2.0, "mkv", "mp4", 0.5, 2.0, false},
        {"mpeg2", ClipSpec::Video::Mpeg2, 25, 2.0, "ts", "mp4", 0.5, 2.0, false},
        {"mjpeg", ClipSpec::Video::Mjpeg, 1, 1.0, "mkv", "mp4", 0.5, 1.0, false},
        {"vp9 into flv", ClipSpec::Video::Vp9, 25, 1.0, "mkv", "flv", 0.0, 1.0, true},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FFmpeg builds differ in their encoders. A missing one skips its row and lets the other
        // rows run.
        if (!testsupport::videoEncoderAvailable(c.codec)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": FFmpeg has no " << testsupport::videoCodecName(c.codec)
                      << " encoder\n";
            continue;
        }
        ClipSpec spec;
        spec.videoCodec = c.codec;
        spec.gop = c.gop;
        spec.seconds = c.seconds;
        // True for the first row alone, so the `hasAudio` comparison below is tried both with and
        // without sound.
        spec.audio = c.codec == ClipSpec::Video::H264 && c.gop == 25;
        const std::string clip = dir.file(std::string(c.name) + "." + c.source);
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
        const recordtest::SourceRead read = recordtest::readWithSource(clip);
        ASSERT_TRUE(read.opened);

        const size_t from = recordtest::firstVideoAtOrAfter(read, static_cast<int64_t>(c.from_s * 1e6));
        // When `to_s` is the clip's length there may be no later video packet; the bound is then
        // the list size and the span runs to the end of the clip.
        const size_t to = recordtest::firstVideoAtOrAfter(read, static_cast<int64_t>(c.to_s * 1e6));
        const std::string path = dir.file(std::string(c.name) + ".rec." + c.target);
        // Made before the sink, so that a refusal is captured at whichever call it is logged.
        rendertest::LogCapture log;
        {
            // The inner scope closes and destroys the sink before the file is examined.
            av::CFileMediaSink sink;
            ASSERT_TRUE(sink.open(path.c_str()));
            sink.setFormat(read.format);
            // The span is a slice of the packets as read, so audio lying between the video packets
            // goes along.
            for (size_t i = from; i < to; ++i) {
                sink.onMediaPacket(read.packets[i]);
            }
            sink.close();
        }

        if (c.refused) {
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_EQ(log.count(std::string("CFileMediaSink: cannot record ") + avcodec_get_name(
                                    static_cast<AVCodecID>(read.format.codec)) + " into " + c.target),
                      1);
            continue;
        }
        const recordtest::RecordingCheck check = recordtest::checkRecording(path);
        ASSERT_TRUE(check.opened);
        EXPECT_EQ(check.codec, read.format.codec);
        // Guards the equalities below, which an empty recording would meet as 0 == 0.
        ASSERT_GT(check.packets, 0);
        EXPECT_TRUE(check.firstIsKey) << "the file starts at a key frame";
        EXPECT_EQ(check.decoded, check.packets) << "every picture decodes";
        EXPECT_EQ(check.decodeErrors, 0);
        EXPECT_EQ(check.keyPackets, check.keyPictures) << "sync samples are the key frames, and only they";
        EXPECT_EQ(check.hasAudio, spec.audio);
        // The span's pictures from its first key frame on, no more.
        int expected = 0;
        // `expected` doubles as the flag that a key frame has been seen: it leaves 0 at the first
        // key packet, and from then on every video packet counts. With key frames at pictures 0
        // and 25 of a 50-picture clip, a span from 0.5 s gives 25.
        for (size_t i = from; i < to; ++i) {
            const AVPacket& p = *read.packets[i];
            if (p.stream_index == 0 && (expected > 0 || (p.flags & AV_PKT_FLAG_KEY) != 0)) {
                ++expected;
            }
        }
        // Proves that the row really made the sink wait: 1.5 s at 25 a second allows 37, more than
        // the 25 pictures after the key frame. With a GOP of 1 each picture is a key frame,
        // nothing is dropped and the inequality need not hold.
        if (c.gop > 1) {
            EXPECT_LT(expected, static_cast<int>((c.to_s - c.from_s) * spec.fps)) << "the span starts mid-GOP";
        }
        EXPECT_EQ(check.packets, expected);
    }
}

}  // namespace
