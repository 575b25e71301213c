/*
 * Runs generated AAC and A-law packets through the transcoder and judges the result by decoding it
 * again with FFmpeg. A test describes the source, encodes a clip, opens the transcoder and hands
 * the packets to feed, then to drainAll, because the tail held in the FIFO and the encoder comes
 * out only on draining. The packets of both steps, joined in that order, form one stream that
 * decodeAll measures for length, layout and loudness. The same decoder also counts the samples of
 * the input, which gives the expected totals. Each test owns its transcoder, so no state passes
 * between tests.
 */
#include "AudioTranscoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FfmpegUtil.h"
#include "MediaFixtures.h"

namespace {

using av::AudioTranscoder;
using ffmpeg::AVPacketPtr;
using testsupport::ClipSpec;

// Samples per channel in one AAC frame. Expected packet counts, the timestamp step and the bound
// on waiting samples all derive from it, so the first test also checks that the encoder reports
// this frame size.
constexpr int kAacFrame = 1024;

// An empty config leaves the format's audio config unset, which suits A-law: it has no codec
// header, so channels and rate must come from the arguments.
av::MediaFormat sourceFormat(int codec, int channels, int sampleRate, const std::vector<uint8_t>& config = {}) {
    av::MediaFormat f;
    f.audioCodec = codec;
    f.channels = channels;
    f.sampleRate = sampleRate;
    if (!config.empty()) f.setAudioConfig(config.data(), static_cast<unsigned>(config.size()));
    return f;
}

ClipSpec audioClip(ClipSpec::Audio codec, int sampleRate, int channels, double seconds) {
    ClipSpec spec;
    spec.video = false;
    spec.audioCodec = codec;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    spec.seconds = seconds;
    return spec;
}

// The payload is copied into a buffer the packet owns, so the result does not depend on the
// lifetime of e. Times stay in microseconds, unlike the transcoder's output, whose timestamps
// count samples.
AVPacketPtr toPacket(const testsupport::EncodedPacket& e) {
    AVPacketPtr p = ffmpeg::Util::newPacket();
    EXPECT_GE(av_new_packet(p.get(), static_cast<int>(e.data.size())), 0);
    std::memcpy(p->data, e.data.data(), e.data.size());
    p->pts = e.pts_us;
    p->dts = e.dts_us;
    p->stream_index = 1;
    return p;
}

struct Decoded {
    int sampleRate = 0;
    int channels = 0;
    // Per channel: a stereo frame of 1024 adds 1024 here, not 2048.
    int64_t samples = 0;
    double rms = 0;  // over every sample of every channel
    int errors = 0;
};

// Decodes packets with FFmpeg's own decoder, to see what a player of the output would get.
Decoded decodeAll(AVCodecID codecId, int channels, int sampleRate, const std::vector<uint8_t>& config,
                  const std::vector<AVPacketPtr>& packets) {
    Decoded out;
    const AVCodec* codec = avcodec_find_decoder(codecId);
    ffmpeg::AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    // Raw codecs such as A-law carry neither layout nor rate in the stream, so both must be set
    // before the decoder is opened.
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_rate = sampleRate;
    if (!config.empty()) {
        // The codec context takes ownership and releases this with FFmpeg's allocator, so it
        // cannot be memory from new or a vector. The zeroed padding is there because FFmpeg's bit
        // readers may read past the end of the data.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, config.data(), config.size());
        ctx->extradata_size = static_cast<int>(config.size());
    }
    // A decoder that does not open shows up as one error and zero samples, so callers fail on
    // their own expectations.
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        out.errors = 1;
        return out;
    }
    ffmpeg::AVFramePtr frame(av_frame_alloc());
    double sumSquares = 0;
    int64_t values = 0;
    // One packet may yield no frame or several, so this reads until the decoder gives no more. It
    // runs after each packet and once more after the flush.
    auto receive = [&]() {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            out.sampleRate = frame->sample_rate;
            out.channels = frame->ch_layout.nb_channels;
            out.samples += frame->nb_samples;
            // The AAC decoder gives planar float, one plane per channel, and only that is
            // measured. A-law decodes to 16-bit integers, so its samples are counted but its rms
            // stays 0.
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                for (int c = 0; c < out.channels; ++c) {
                    const float* s = reinterpret_cast<const float*>(frame->extended_data[c]);
                    for (int i = 0; i < frame->nb_samples; ++i) sumSquares += double(s[i]) * s[i];
                    values += frame->nb_samples;
                }
            }
            av_frame_unref(frame.get());
        }
    };
    for (const AVPacketPtr& p : packets) {
        if (avcodec_send_packet(ctx.get(), p.get()) < 0) ++out.errors;
        receive();
    }
    // A null packet puts the decoder into draining, which releases frames it still holds.
    avcodec_send_packet(ctx.get(), nullptr);
    receive();
    // Without float samples the result is 0 instead of a division by zero. A sine of amplitude 0.1
    // would give about 0.07, so the tests' limit of 0.05 tells a tone from near silence.
    out.rms = values ? std::sqrt(sumSquares / values) : 0;
    return out;
}

// Feeds every packet the way the file sink does (one input, then null while packets come)
// and collects the output; checks after each input that no full frame was left waiting.
std::vector<AVPacketPtr> feed(AudioTranscoder& t, const std::vector<testsupport::EncodedPacket>& input) {
    std::vector<AVPacketPtr> out;
    for (const auto& e : input) {
        AVPacketPtr in = toPacket(e);
        AVPacketPtr pkt = ffmpeg::Util::newPacket();
        bool got = t.transcode(in.get(), pkt.get());
        while (got) {
            out.push_back(std::move(pkt));
            // The previous packet was moved into the result, so the next call needs a new one to
            // write to.
            pkt = ffmpeg::Util::newPacket();
            got = t.transcode(nullptr, pkt.get());
        }
        EXPECT_LT(t.bufferedSamples(), kAacFrame);
    }
    return out;
}

// Ends the stream: the short rest in the FIFO and the frames inside the encoder come out here.
// Call it after the last input, since the transcoder gives nothing more afterwards.
std::vector<AVPacketPtr> drainAll(AudioTranscoder& t) {
    std::vector<AVPacketPtr> out;
    AVPacketPtr pkt = ffmpeg::Util::newPacket();
    while (t.drain(pkt.get())) {
        out.push_back(std::move(pkt));
        pkt = ffmpeg::Util::newPacket();
    }
    return out;
}

// Decodes the input apart from the transcoder, because a compressed source may decode to more
// samples than its nominal duration suggests.
int64_t inputSamples(const av::MediaFormat& fmt, const std::vector<testsupport::EncodedPacket>& input) {
    std::vector<AVPacketPtr> packets;
    for (const auto& e : input) packets.push_back(toPacket(e));
    std::vector<uint8_t> config(fmt.getAudioConfig(), fmt.getAudioConfig() + fmt.getAudioConfigSize());
    return decodeAll(static_cast<AVCodecID>(fmt.audioCodec), fmt.channels, fmt.sampleRate, config, packets).samples;
}

TEST(AudioTranscoder, AacStereoComesOutOneFrameOfSamplesPerPacket) {
    const ClipSpec spec = audioClip(ClipSpec::Audio::Aac, 44100, 2, 1.0);
    const auto input = testsupport::encodeAudio(spec);
    ASSERT_FALSE(input.empty());
    const av::MediaFormat fmt = sourceFormat(AV_CODEC_ID_AAC, 2, 44100, testsupport::aacExtradata(spec));

    AudioTranscoder t;
    ASSERT_TRUE(t.open(fmt, AV_CODEC_ID_AAC, 2, 44100));
    ASSERT_TRUE(t.isOpen());
    ASSERT_NE(t.encoderContext(), nullptr);
    EXPECT_EQ(t.encoderContext()->sample_rate, 44100);
    EXPECT_EQ(t.encoderContext()->ch_layout.nb_channels, 2);
    EXPECT_EQ(t.encoderContext()->frame_size, kAacFrame);
    EXPECT_FALSE(t.audioConfig().empty());

    std::vector<AVPacketPtr> out = feed(t, input);
    std::vector<AVPacketPtr> tail = drainAll(t);
    EXPECT_FALSE(tail.empty()) << "the encoder's last frames must come out at the end";
    for (auto& p : tail) out.push_back(std::move(p));
    EXPECT_EQ(t.bufferedSamples(), 0);

    const int64_t total = inputSamples(fmt, input);
    ASSERT_GT(total, 0);
    // Every sample in, in whole frames (the last one short), plus the encoder's priming frame.
    const int64_t frames = (total + kAacFrame - 1) / kAacFrame;
    // Rounding up covers the short last frame: 2500 samples would make (2500 + 1023) / 1024 = 3
    // frames, hence 4 packets with priming.
    EXPECT_EQ(static_cast<int64_t>(out.size()), frames + 1);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_GT(out[i]->size, 0);
        // Timestamps count samples from zero, with the priming packet taking 0, so packet 3 stands
        // at 3072.
        EXPECT_EQ(out[i]->pts, static_cast<int64_t>(i) * kAacFrame) << "packet " << i;
    }

    const Decoded d = decodeAll(AV_CODEC_ID_AAC, 2, 44100, t.audioConfig(), out);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.sampleRate, 44100);
    EXPECT_EQ(d.channels, 2);
    EXPECT_GT(d.rms, 0.05) << "the tone must survive";

    EXPECT_FALSE(t.transcode(nullptr, out[0].get())) << "nothing after draining";
}

TEST(AudioTranscoder, FullFramesAreEncodedOnlyOnce1024SamplesWait) {
    // A-law packets of 160 samples: the FIFO fills in steps smaller than a frame.
    const ClipSpec spec = audioClip(ClipSpec::Audio::Alaw, 8000, 1, 1.0);
    const auto input = testsupport::encodeAudio(spec);
    ASSERT_GT(input.size(), 20u);
    AudioTranscoder t;
    ASSERT_TRUE(t.open(sourceFormat(AV_CODEC_ID_PCM_ALAW, 1, 8000), AV_CODEC_ID_AAC, 1, 8000));

    int64_t fed = 0;
    int64_t packets = 0;
    for (const auto& e : input) {
        AVPacketPtr in = toPacket(e);
        fed += static_cast<int64_t>(e.data.size());  // one byte per A-law sample
        AVPacketPtr pkt = ffmpeg::Util::newPacket();
        bool got = t.transcode(in.get(), pkt.get());
        while (got) {
            ++packets;
            // Only the number of packets matters here, so one packet is emptied and used again.
            av_packet_unref(pkt.get());
            got = t.transcode(nullptr, pkt.get());
        }
        SCOPED_TRACE(fed);
        // Whole frames went to the encoder, the rest waits; one frame stays in the encoder.
        ASSERT_EQ(t.bufferedSamples(), fed % kAacFrame);
        const int64_t framesIn = fed / kAacFrame;
        ASSERT_LE(packets, framesIn);
        // The encoder may hold back one frame. With 2080 samples fed, two frames went in, so one
        // or two packets are accepted.
        ASSERT_GE(packets, framesIn - 1);
    }
}

TEST(AudioTranscoder, AlawAt8kHzBecomes8kHzMonoAac) {
    const ClipSpec spec = audioClip(ClipSpec::Audio::Alaw, 8000, 1, 1.5);
    const auto input = testsupport::encodeAudio(spec);
    const av::MediaFormat fmt = sourceFormat(AV_CODEC_ID_PCM_ALAW, 1, 8000);
    AudioTranscoder t;
    ASSERT_TRUE(t.open(fmt, AV_CODEC_ID_AAC, 1, 8000));
    EXPECT_EQ(t.encoderContext()->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(t.encoderContext()->sample_rate, 8000);
    EXPECT_EQ(t.encoderContext()->ch_layout.nb_channels, 1);
    EXPECT_EQ(t.encoderContext()->time_base.den, 8000);

    std::vector<AVPacketPtr> out = feed(t, input);
    for (auto& p : drainAll(t)) out.push_back(std::move(p));

    const Decoded d = decodeAll(AV_CODEC_ID_AAC, 1, 8000, t.audioConfig(), out);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.sampleRate, 8000);
    EXPECT_EQ(d.channels, 1);
    const int64_t total = inputSamples(fmt, input);
    // 1.5 s at 8000 Hz.
    EXPECT_EQ(total, 12000);
    // The decoder gives the priming frame too; the last frame is whole.
    EXPECT_GE(d.samples, total);
    // 12000 samples fill 12 frames, and priming makes 13, or 13312 decoded samples, below the
    // limit of 14048.
    EXPECT_LE(d.samples, total + 2 * kAacFrame);
    EXPECT_GT(d.rms, 0.05) << "integer samples must reach the float encoder as a tone, not silence";
}

// Each case spoils one argument of an otherwise valid call. After the failed open the object must
// stay inert: no encoder context, no output from transcode or drain, and nothing buffered.
TEST(AudioTranscoder, OpenFailsWhenDecoderOrEncoderCannotBeMade) {
    struct Case {
        const char* name;
        av::MediaFormat input;
        int codec, channels, rate;
    };
    const Case cases[] = {
        {"no source codec", sourceFormat(0, 1, 8000), AV_CODEC_ID_AAC, 1, 8000},
        {"A-law without channel count", sourceFormat(AV_CODEC_ID_PCM_ALAW, 0, 8000), AV_CODEC_ID_AAC, 1, 8000},
        {"no target codec", sourceFormat(AV_CODEC_ID_PCM_ALAW, 1, 8000), 0, 1, 8000},
        {"no target channels", sourceFormat(AV_CODEC_ID_PCM_ALAW, 1, 8000), AV_CODEC_ID_AAC, 0, 8000},
        {"no target rate", sourceFormat(AV_CODEC_ID_PCM_ALAW, 1, 8000), AV_CODEC_ID_AAC, 1, 0},
    };
    const ClipSpec spec = audioClip(ClipSpec::Audio::Alaw, 8000, 1, 0.5);
    const auto input = testsupport::encodeAudio(spec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTranscoder t;
        EXPECT_FALSE(t.open(c.input, c.codec, c.channels, c.rate));
        EXPECT_FALSE(t.isOpen());
        EXPECT_EQ(t.encoderContext(), nullptr);
        AVPacketPtr in = toPacket(input[0]);
        AVPacketPtr out = ffmpeg::Util::newPacket();
        EXPECT_FALSE(t.transcode(in.get(), out.get()));
        EXPECT_FALSE(t.drain(out.get()));
        EXPECT_EQ(t.bufferedSamples(), 0);
    }
}

TEST(AudioTranscoder, ReopeningRestartsTimestampsAndKeepsTheFifoOnlyForTheSameLayout) {
    const ClipSpec spec = audioClip(ClipSpec::Audio::Alaw, 8000, 1, 1.0);
    const auto input = testsupport::encodeAudio(spec);
    const av::MediaFormat fmt = sourceFormat(AV_CODEC_ID_PCM_ALAW, 1, 8000);
    AudioTranscoder t;
    ASSERT_TRUE(t.open(fmt, AV_CODEC_ID_AAC, 1, 8000));
    std::vector<AVPacketPtr> first = feed(t, input);
    ASSERT_FALSE(first.empty());
    // The transcoder is deliberately not drained first, as that would empty the FIFO. One second
    // is 8000 samples, which leaves 8000 - 7 * 1024 = 832 waiting.
    const int left = t.bufferedSamples();
    ASSERT_GT(left, 0);

    t.close();
    EXPECT_FALSE(t.isOpen());
    // Closing ends the codecs but leaves the FIFO alone; the next open decides whether its samples
    // can still be used.
    EXPECT_EQ(t.bufferedSamples(), left);
    ASSERT_TRUE(t.open(fmt, AV_CODEC_ID_AAC, 1, 8000));
    EXPECT_EQ(t.bufferedSamples(), left) << "same layout: the waiting samples carry over";
    std::vector<AVPacketPtr> second = feed(t, input);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0]->pts, 0) << "the sample count restarts with each opening";

    t.close();
    // The source stays mono and only the target changes, so it is the encoder's layout that
    // decides whether the FIFO is kept.
    ASSERT_TRUE(t.open(fmt, AV_CODEC_ID_AAC, 2, 8000));  // the encoder now wants stereo
    EXPECT_EQ(t.bufferedSamples(), 0) << "mono samples cannot feed a stereo encoder";
    std::vector<AVPacketPtr> third = feed(t, input);
    for (auto& p : drainAll(t)) third.push_back(std::move(p));
    // Decoding the drained third run shows that dropping the old samples left a working stereo
    // stream, not just an empty FIFO.
    const Decoded d = decodeAll(AV_CODEC_ID_AAC, 2, 8000, t.audioConfig(), third);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.channels, 2);
    EXPECT_GT(d.rms, 0.05);
}

}  // namespace
