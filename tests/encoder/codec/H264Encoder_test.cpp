/*
 * Runs the H.264 encoder on small synthetic pictures and inspects the codec context, the parameter
 * sets and the emitted packets. Options and format are set first; getFormat can then probe for
 * parameter sets without opening the running codec. A codec opens either in open or, for some
 * sizes, at the first frame, and it is opened again when the frame size changes.
 */
#include "H264Encoder.h"

#include <gtest/gtest.h>

#include "EncoderTest.h"

using av::EncodedFormat;
using av::EncoderFormat;
using av::H264Encoder;
using namespace encodertest;

namespace {

// Leaves bitrate and gop at the defaults of EncoderFormat, so tests that care about rate control
// set them afterwards.
EncoderFormat formatOf(int width, int height, int profile = 77) {
    EncoderFormat f;
    f.videoCodec = av::kVideoCodecH264;
    f.width = width;
    f.height = height;
    f.fps = 25;
    f.profile = profile;
    return f;
}

// Finds the first sequence parameter set (NAL type 7, held in the low five bits of the header
// byte) and returns the byte after the header, which is profile_idc. The size check guards that
// second byte; -1 means no such unit was found.
int profileIdcOf(const std::string& prop) {
    for (const auto& unit : nalUnits(bytesOf(prop))) {
        if (unit.size() > 1 && (unit[0] & 0x1F) == 7) return unit[1];
    }
    return -1;
}

}  // namespace

TEST(H264Encoder, ProfileNumbersPickTheEncodersProfile) {
    struct Row {
        int profile;
        const char* name;
        int profileIdc;
    };
    // The rows sit on both sides of each threshold: 76 is still baseline, 77 starts main, 99 is
    // still main and 100 starts high. Zero also falls to baseline, and 110 is written as plain
    // high.
    for (const Row& row : {Row{0, "baseline", 66}, Row{66, "baseline", 66}, Row{76, "baseline", 66},
                           Row{77, "main", 77}, Row{99, "main", 77}, Row{100, "high", 100},
                           Row{110, "high", 100}}) {
        SCOPED_TRACE(row.profile);
        EXPECT_STREQ(H264Encoder::profileName(row.profile), row.name);
        H264Encoder encoder;
        // "ultrafast" (the default) uses no tool beyond baseline, so x264 would write baseline.
        encoder.setOption("preset", "veryfast");
        encoder.setFormat(formatOf(320, 240, row.profile));
        EncodedFormat out;
        ASSERT_TRUE(encoder.getFormat(out));
        EXPECT_EQ(out.codec, av::kVideoCodecH264);
        EXPECT_EQ(profileIdcOf(out.videoProp), row.profileIdc);
        EXPECT_FALSE(encoder.isOpen());  // probing leaves the running codec alone
    }
}

TEST(H264Encoder, TuneAlwaysKeepsZeroLatencyAndEmptyOptionsAreKeys) {
    H264Encoder encoder;
    EXPECT_EQ(encoder.preset(), "ultrafast");
    EXPECT_EQ(encoder.tune(), "animation+zerolatency");
    encoder.setOption("tune", "film");
    // The suffix is added only when the text lacks it: "film" gains "+zerolatency", while
    // "film,zerolatency" below stays unchanged, comma included.
    EXPECT_EQ(encoder.tune(), "film+zerolatency");
    encoder.setOption("tune", "film,zerolatency");
    EXPECT_EQ(encoder.tune(), "film,zerolatency");
    encoder.setOption("preset", "veryfast");
    EXPECT_EQ(encoder.preset(), "veryfast");
    encoder.setOption("intra-refresh", "1");
    encoder.setOption("thread", "3");
    // An unknown key is accepted without a report and leaves the options set before it intact.
    encoder.setOption("unknown", "9");
    EXPECT_EQ(encoder.intraRefresh(), 1);
    EXPECT_EQ(encoder.threads(), 3);
}

TEST(H264Encoder, RateControlFollowsTheFormatAndTimestampsAreMicroseconds) {
    H264Encoder encoder;
    EncoderFormat format = formatOf(320, 240);
    format.bitrate = 500000;
    format.gop = 30;
    ASSERT_EQ(encoder.open(format), 0);
    ASSERT_TRUE(encoder.isOpen());
    const AVCodecContext* c = encoder.context();
    EXPECT_EQ(c->bit_rate, 500000);
    // Peak rate and buffer size both equal the bitrate, so the buffer holds one second of data. It
    // starts three quarters full: 500000 * 3 / 4 = 375000.
    EXPECT_EQ(c->rc_max_rate, 500000);
    EXPECT_EQ(c->rc_buffer_size, 500000);
    EXPECT_EQ(c->rc_initial_buffer_occupancy, 375000);
    EXPECT_EQ(c->gop_size, 30);
    EXPECT_EQ(c->time_base.num, 1);
    EXPECT_EQ(c->time_base.den, 1000000);
    EXPECT_EQ(c->framerate.num, 25);

    H264Encoder unknownRate;
    format = formatOf(320, 240);
    // A frame rate of zero falls back to 25. With no bitrate set, the rate and buffer limits stay
    // at zero.
    format.fps = 0;
    ASSERT_EQ(unknownRate.open(format), 0);
    EXPECT_EQ(unknownRate.context()->bit_rate, 0);
    EXPECT_EQ(unknownRate.context()->rc_buffer_size, 0);
    EXPECT_EQ(unknownRate.context()->framerate.num, 25);
}

TEST(H264Encoder, ASizeNotAMultipleOfFourOpensAtTheFirstFrame) {
    H264Encoder encoder;
    // 642 leaves a remainder of 2 when divided by 4, so open succeeds but postpones the codec.
    // Until a frame arrives there is no format to report.
    ASSERT_EQ(encoder.open(formatOf(642, 480)), 0);
    EXPECT_FALSE(encoder.isOpen());
    EncodedFormat out;
    EXPECT_FALSE(encoder.getFormat(out));

    ffmpeg::AVFramePtr picture = smoothPicture(642, 480, 0);
    picture->pts = 123;
    int packets = 0;
    EXPECT_EQ(encoder.encode(picture.get(), [&](const AVPacket& p) {
        ++packets;
        EXPECT_EQ(p.pts, 123);
    }), 0);
    // One frame in gives one packet out at once, which depends on the zero-latency tune; a delayed
    // packet would leave the count at 0.
    EXPECT_EQ(packets, 1);
    ASSERT_TRUE(encoder.isOpen());
    EXPECT_EQ(encoder.context()->width, 642);
}

TEST(H264Encoder, ANewFrameSizeReopensTheCodec) {
    H264Encoder encoder;
    ASSERT_EQ(encoder.open(formatOf(320, 240)), 0);
    std::vector<bool> keys;
    for (int i = 0; i < 4; ++i) {
        // Sizes alternate between 320x240 and 160x120. The first frame matches the opened codec,
        // and each of the next three forces a reopen.
        const int width = i % 2 ? 160 : 320, height = i % 2 ? 120 : 240;
        ffmpeg::AVFramePtr picture = smoothPicture(width, height, i);
        picture->pts = i;
        ASSERT_EQ(encoder.encode(picture.get(), [&](const AVPacket& p) {
            keys.push_back(p.flags & AV_PKT_FLAG_KEY);
        }), 0);
        EXPECT_EQ(encoder.context()->width, width);
    }
    EXPECT_EQ(keys, std::vector<bool>(4, true));  // every re-opened codec starts with a key frame
    EXPECT_EQ(encoder.encode(nullptr, [](const AVPacket&) {}), 22);
}
