/*
 * Checks the AAC encoder and the transcoder, with FFmpeg as the judge of the result. The encoder
 * queues PCM, answers how many bytes it took and hands out a packet in some of the calls, so the
 * tests call it in a loop and look at the packet size. The transcoder is fed one packet and then
 * called with null until it has no more output. Packet times follow from the samples already
 * encoded: a frame of 1024 samples at 8000 Hz lasts 128000 microseconds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AacHelper.h"
#include "AudioEncoder.h"
#include "CAudioEncoder.h"
#include "CAudioTranscoder.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "ResultCodes.h"

namespace av {
namespace {

using EncoderPtr = std::unique_ptr<AudioEncoder, void (*)(AudioEncoder*)>;

// The factory's own destroy is the deleter, so an encoder goes back the way it came even when an
// assertion ends the test early.
EncoderPtr makeEncoder()
{
    return EncoderPtr(AudioEncoderFactory::create(nullptr), AudioEncoderFactory::destroy);
}

// Interleaved signed 16-bit tone of `samples` samples per channel.
std::vector<uint8_t> tone(int samples, int channels, int index = 0)
{
    std::vector<uint8_t> bytes(size_t(samples) * size_t(channels) * 2);
    for (int i = 0; i < samples * channels; ++i) {
        // A sawtooth that repeats every 40 values and runs from -16000 to 15200, inside the 16-bit
        // range. index moves the start on, so that mono blocks with rising index join into one
        // wave.
        int16_t value = int16_t(((i + index * samples) % 40 - 20) * 800);
        // Low byte first, the order of little-endian 16-bit samples.
        bytes[size_t(i) * 2] = uint8_t(value & 0xFF);
        bytes[size_t(i) * 2 + 1] = uint8_t((value >> 8) & 0xFF);
    }
    return bytes;
}

TEST(AudioEncoder, SmallBlocksAreTakenWholeAndFramesCountTheSamplesBeforeThem)
{
    EncoderPtr encoder = makeEncoder();
    ASSERT_EQ(encoder->openEncoder(1, 8000, AV_CODEC_ID_AAC, 16000), result::kOk);
    const MFormat* config = encoder->getConfig();
    EXPECT_EQ(config->audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(config->audioProfile, 1);
    EXPECT_EQ(config->audioBitrate, 16000);
    EXPECT_GE(config->configSize, 2);

    std::vector<int64_t> pts;
    // Seven blocks hold 1120 samples, the first total above 1024, so the first packet can come
    // with block index 6 at the earliest.
    int blocksBeforeFirstPacket = -1;
    for (int block = 0; block < 60; ++block) {
        std::vector<uint8_t> input = tone(160, 1, block);
        // Cleared for each call, so a size of 0 afterwards means that this call gave no packet.
        MPacket out{};
        ASSERT_EQ(encoder->encode(input.data(), int(input.size()), 0, &out), 320);
        if (out.size > 0) {
            if (blocksBeforeFirstPacket < 0) blocksBeforeFirstPacket = block;
            EXPECT_EQ(out.mediaIndex, 1);
            // ADTS was not switched on, so the packets must be bare AAC.
            EXPECT_FALSE(AacHelper::isAdts(out.data, unsigned(out.size)));
            EXPECT_EQ(out.duration, 128000);
            pts.push_back(out.pts);
        }
    }
    // Nothing is encoded before 1024 samples are queued (6.4 blocks).
    EXPECT_GE(blocksBeforeFirstPacket, 6);
    ASSERT_GE(pts.size(), 3u);
    // The calls pass 0 as third argument each time, yet the times rise by one frame, so they come
    // from the sample count.
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], int64_t(i) * 128000);
}

// 4096 samples are four frames. The first call takes all 8192 bytes, the next three work off the
// queue and answer 0, and the fifth takes input again. A caller must therefore offer a block again
// until it is taken.
TEST(AudioEncoder, LargeBlockIsTakenOnceThenQueuedFramesAreEncodedFirst)
{
    EncoderPtr encoder = makeEncoder();
    ASSERT_EQ(encoder->openEncoder(1, 8000, AV_CODEC_ID_AAC, 16000), result::kOk);
    std::vector<uint8_t> input = tone(4096, 1);
    MPacket out{};
    EXPECT_EQ(encoder->encode(input.data(), int(input.size()), 0, &out), 8192);
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(encoder->encode(input.data(), int(input.size()), 0, &out), 0);
    }
    EXPECT_EQ(encoder->encode(input.data(), int(input.size()), 0, &out), 8192);
}

TEST(AudioEncoder, AdtsHeadersCountThemselves)
{
    EncoderPtr encoder = makeEncoder();
    // Set before openEncoder, which is the order this test covers; the next line shows that an
    // unknown option is also answered with true.
    EXPECT_TRUE(encoder->setOption(AudioEncoder::OPTION_ADTS, 1));
    EXPECT_TRUE(encoder->setOption(99, 1));
    ASSERT_EQ(encoder->openEncoder(2, 44100, AV_CODEC_ID_AAC, 128000), result::kOk);
    int packets = 0;
    for (int block = 0; block < 20; ++block) {
        std::vector<uint8_t> input = tone(1024, 2, block);
        MPacket out{};
        encoder->encode(input.data(), int(input.size()), 0, &out);
        if (out.size == 0) continue;
        ++packets;
        ASSERT_TRUE(AacHelper::isAdts(out.data, unsigned(out.size)));
        // The ADTS frame length has 13 bits: two from byte 3, eight from byte 4 and three from
        // byte 5. For 371 these are 0, 46 and 3, and 46 * 8 + 3 = 371. It includes the header, so
        // it must equal the packet size.
        int length = ((out.data[3] & 0x03) << 11) | (out.data[4] << 3) | (out.data[5] >> 5);
        EXPECT_EQ(length, out.size);
    }
    // Guards against a loop that passes because it never saw a packet.
    EXPECT_GT(packets, 10);
}

TEST(AudioEncoder, ClosedEncoderTakesNothing)
{
    EncoderPtr encoder = makeEncoder();
    std::vector<uint8_t> input = tone(160, 1);
    MPacket out{};
    EXPECT_FALSE(encoder->isEncoderOpen());
    EXPECT_EQ(encoder->encode(input.data(), int(input.size()), 0, &out), 0);
    EXPECT_EQ(out.size, 0);
    // A codec without an encoder is reported as not found and leaves the encoder closed.
    EXPECT_EQ(encoder->openEncoder(1, 8000, AV_CODEC_ID_NONE, 0), result::kNotFound);
    EXPECT_FALSE(encoder->isEncoderOpen());
    AudioEncoderFactory::destroy(nullptr);
    EncoderPtr named(AudioEncoderFactory::create("any name"), AudioEncoderFactory::destroy);
    EXPECT_NE(dynamic_cast<CAudioEncoder*>(named.get()), nullptr);
}

// Decodes ADTS AAC packets with FFmpeg; answers the decoded sample count.
struct Decoded {
    // Samples per channel, summed over the frames; rate and channels are those of the last frame.
    int samples = 0;
    int sampleRate = 0;
    int channels = 0;
    int errors = 0;
};

// The decoder gets no configuration, so it must learn rate and channels from the ADTS headers. It
// is not flushed at the end, so samples it still holds are not counted. If it cannot be opened,
// the zeros returned fail the caller's checks.
Decoded decodeAdts(const std::vector<std::vector<uint8_t>>& packets)
{
    Decoded result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return result;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    for (const std::vector<uint8_t>& bytes : packets) {
        // Allocates the padding behind the data that FFmpeg decoders may read past the end.
        av_new_packet(packet.get(), int(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        if (avcodec_send_packet(context.get(), packet.get()) < 0) ++result.errors;
        av_packet_unref(packet.get());
        // One packet may give no frame or several, so this reads until the decoder wants more
        // input.
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            result.samples += frame->nb_samples;
            result.sampleRate = frame->sample_rate;
            result.channels = frame->ch_layout.nb_channels;
            av_frame_unref(frame.get());
        }
    }
    return result;
}

TEST(AudioTranscoder, AlawToAdtsAacThatFfmpegDecodesAtEightKilohertzMono)
{
    testsupport::ClipSpec spec;
    spec.video = false;
    spec.audioCodec = testsupport::ClipSpec::Audio::Alaw;
    spec.sampleRate = 8000;
    spec.channels = 1;
    spec.seconds = 2.0;
    std::vector<testsupport::EncodedPacket> input = testsupport::encodeAudio(spec);
    ASSERT_FALSE(input.empty());

    StoreMediaFormat source;
    source.audioCodec = AV_CODEC_ID_PCM_ALAW;  // channels and rate unset: G.711 defaults
    CAudioTranscoder transcoder;
    // With 0 and 0 the target comes out at 1 channel and 8000 Hz, like the G.711 source.
    ASSERT_TRUE(transcoder.openTranscoder(source, AV_CODEC_ID_AAC, 0, 0));
    EXPECT_TRUE(transcoder.isTranscoderOpen());
    StoreMediaFormat target;
    ASSERT_TRUE(transcoder.getTranscodedFormat(target));
    EXPECT_EQ(target.audioCodec, AV_CODEC_ID_AAC);
    EXPECT_EQ(target.channels, 1);
    EXPECT_EQ(target.sampleRate, 8000);
    EXPECT_FALSE(target.audioConfig.empty());

    std::vector<uint8_t> room(8192);
    std::vector<std::vector<uint8_t>> output;
    std::vector<int64_t> pts;
    int inputSamples = 0;
    bool firstGaveNothing = false;
    for (size_t i = 0; i < input.size(); ++i) {
        ffmpeg::AVPacketPtr in = ffmpeg::Util::newPacket();
        // The packet borrows the bytes of input[i] and holds no buffer reference, so FFmpeg does
        // not free them.
        in->data = input[i].data.data();
        in->size = int(input[i].data.size());
        in->pts = in->dts = input[i].pts_us;
        // A-law mono uses one byte per sample, so the size is the sample count.
        inputSamples += in->size;
        ffmpeg::AVPacketPtr out = ffmpeg::Util::newPacket();
        AVPacket* next = in.get();
        for (;;) {
            // Going in, size is the room available; coming out, it is the packet's length. Both
            // fields must be set again for each call.
            out->data = room.data();
            out->size = int(room.size());
            bool produced = transcoder.transcode(next, out.get());
            if (i == 0 && next) firstGaveNothing = !produced;
            // The input is handed over once; later rounds pass null to fetch what is still queued
            // without feeding it twice.
            next = nullptr;
            if (!produced) break;
            ASSERT_TRUE(AacHelper::isAdts(out->data, unsigned(out->size)));
            output.emplace_back(out->data, out->data + out->size);
            pts.push_back(out->pts);
        }
        out->data = nullptr;
        in->data = nullptr;
    }
    EXPECT_TRUE(firstGaveNothing);
    // Two seconds are 16000 samples, or 15.6 frames, so more than ten packets must appear even
    // with some held back.
    ASSERT_GT(output.size(), 10u);
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], int64_t(i) * 128000);

    Decoded decoded = decodeAdts(output);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.sampleRate, 8000);
    EXPECT_EQ(decoded.channels, 1);
    // One frame stays in the encoder and up to one in the FIFO.
    EXPECT_GE(decoded.samples, inputSamples - 3 * 1024);
    EXPECT_LE(decoded.samples, inputSamples);
}

TEST(AudioTranscoder, PacketThatDoesNotFitIsAnError)
{
    StoreMediaFormat source;
    source.audioCodec = AV_CODEC_ID_PCM_ALAW;
    source.channels = 1;
    source.sampleRate = 8000;
    CAudioTranscoder transcoder;
    ASSERT_TRUE(transcoder.openTranscoder(source, AV_CODEC_ID_AAC, 1, 8000));
    // 4096 samples per packet are enough for four frames, so a lack of input is not what keeps the
    // output away.
    std::vector<uint8_t> alaw(4096, 0x55);
    // Four bytes are less than an ADTS header alone, so no packet can fit and transcode must
    // answer false rather than cut one.
    uint8_t tiny[4];
    int produced = 0;
    for (int i = 0; i < 4; ++i) {
        ffmpeg::AVPacketPtr in = ffmpeg::Util::newPacket();
        in->data = alaw.data();
        in->size = int(alaw.size());
        ffmpeg::AVPacketPtr out = ffmpeg::Util::newPacket();
        out->data = tiny;
        out->size = sizeof(tiny);
        if (transcoder.transcode(in.get(), out.get())) ++produced;
        out->data = nullptr;
        in->data = nullptr;
    }
    EXPECT_EQ(produced, 0);
}

TEST(AudioTranscoder, UnknownSourceCodecDoesNotOpen)
{
    StoreMediaFormat source;
    source.audioCodec = 0;
    CAudioTranscoder transcoder;
    EXPECT_FALSE(transcoder.openTranscoder(source, AV_CODEC_ID_AAC, 1, 8000));
    EXPECT_FALSE(transcoder.isTranscoderOpen());
    ffmpeg::AVPacketPtr out = ffmpeg::Util::newPacket();
    // A transcoder that did not open must also accept the draining call with null input and answer
    // false.
    EXPECT_FALSE(transcoder.transcode(nullptr, out.get()));
}

}  // namespace
}  // namespace av
