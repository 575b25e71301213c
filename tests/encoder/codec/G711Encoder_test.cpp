/*
 * Feeds generated PCM frames to a G.711 encoder and checks the packets handed to the callback.
 * Opening with a usable channel count and rate fixes the output shape, which getFormat then
 * reports. A frame already in that shape passes straight to the codec, while other shapes are
 * resampled first.
 */
#include "G711Encoder.h"

#include <gtest/gtest.h>

#include "EncoderTest.h"
#include "MediaFixtures.h"

using av::EncodedFormat;
using av::EncoderFormat;
using av::G711Encoder;

namespace {

EncoderFormat audioFormat(int channels, int sampleRate) {
    EncoderFormat f;
    f.audioCodec = av::kAudioCodecAlaw;
    f.channels = channels;
    f.sampleRate = sampleRate;
    return f;
}

}  // namespace

TEST(G711Encoder, StaysClosedWithoutAnAudioShape) {
    G711Encoder encoder;
    // Zero channels is not an error: open returns 0 but leaves the encoder closed, so callers must
    // test isOpen as well.
    EXPECT_EQ(encoder.open(audioFormat(0, 8000)), 0);
    EXPECT_FALSE(encoder.isOpen());
    EncodedFormat out;
    EXPECT_FALSE(encoder.getFormat(out));
    ffmpeg::AVFramePtr block(testsupport::makeAudioFrame(AV_SAMPLE_FMT_S16, 8000, 1, 160, 0));
    EXPECT_EQ(encoder.encode(block.get(), [](const AVPacket&) {}), 2);
    // The null frame gives 22 although the encoder is closed, so the argument check comes before
    // the open check that yields 2.
    EXPECT_EQ(encoder.encode(nullptr, [](const AVPacket&) {}), 22);
}

TEST(G711Encoder, BlocksOfTheCodecsShapeAreEncodedAsTheyAre) {
    G711Encoder encoder;
    ASSERT_EQ(encoder.open(audioFormat(1, 8000)), 0);
    ASSERT_TRUE(encoder.isOpen());
    EncodedFormat out;
    ASSERT_TRUE(encoder.getFormat(out));
    EXPECT_EQ(out.audioCodec, 65543);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.sampleRate, 8000);

    ffmpeg::AVFramePtr block(testsupport::makeAudioFrame(AV_SAMPLE_FMT_S16, 8000, 1, 160, 0));
    block->pts = 777;
    std::vector<int> sizes;
    EXPECT_EQ(encoder.encode(block.get(), [&](const AVPacket& p) {
        sizes.push_back(p.size);
        EXPECT_EQ(p.pts, 777);
        EXPECT_EQ(p.duration, 160);
    }), 0);
    // A-law stores one byte per sample, so 160 samples make 160 bytes; the one-element vector also
    // proves a single packet.
    EXPECT_EQ(sizes, std::vector<int>{160});
}

// A source whose shape changes mid-stream (planar float stereo at 44.1 kHz, then packed 16-bit
// mono at 16 kHz) keeps coming out as 8 kHz mono.
TEST(G711Encoder, AChangeOfInputShapeIsResampledToo) {
    G711Encoder encoder;
    ASSERT_EQ(encoder.open(audioFormat(1, 8000)), 0);
    size_t bytes = 0;
    auto count = [&](const AVPacket& p) { bytes += size_t(p.size); };
    for (int i = 0; i < 10; ++i) {
        ffmpeg::AVFramePtr block(testsupport::makeAudioFrame(AV_SAMPLE_FMT_FLTP, 44100, 2, 4410, i));
        EXPECT_EQ(encoder.encode(block.get(), count), 0);
    }
    // Ten blocks of 4410 samples at 44.1 kHz last one second, hence 8000 output bytes. The
    // tolerance of 40 allows for samples at the resampler's edges.
    EXPECT_NEAR(double(bytes), 8000.0, 40.0);
    bytes = 0;
    for (int i = 0; i < 10; ++i) {
        ffmpeg::AVFramePtr block(testsupport::makeAudioFrame(AV_SAMPLE_FMT_S16, 16000, 1, 1600, i));
        EXPECT_EQ(encoder.encode(block.get(), count), 0);
    }
    EXPECT_NEAR(double(bytes), 8000.0, 40.0);
}
