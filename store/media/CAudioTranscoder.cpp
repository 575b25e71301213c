/*
 * Converts audio packets from one codec to another by decoding, resampling and encoding again.
 * openTranscoder sets up the decoder and then the encoder. transcode decodes a packet, encodeFrame
 * brings each frame to the target format and feeds it to the encoder, and keep stores the
 * resulting packets in m_pending. handOut gives the caller one packet per call, so the queue
 * absorbs input that yields several packets or none. At the end of the stream, drain is called
 * until it returns false.
 */
#include "CAudioTranscoder.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "Log.h"
#include "ResultCodes.h"

namespace av {

namespace {

constexpr int kG711SampleRate = 8000;  // G.711 is defined at 8 kHz mono
constexpr int kG711Channels = 1;
constexpr int kBytesPerSample = 2;     // the encoder takes signed 16-bit
constexpr int kMaxEncodeCalls = 4096;  // bound on encoder calls for one decoded frame

bool isG711(int codec)
{
    return codec == AV_CODEC_ID_PCM_ALAW || codec == AV_CODEC_ID_PCM_MULAW;
}

}  // namespace

CAudioTranscoder::CAudioTranscoder()
    : m_frame(ffmpeg::Util::newFrame()),
      // The factory's encoders are CAudioEncoders; the transcoder also needs to drain its own.
      m_encoder(static_cast<CAudioEncoder*>(AudioEncoderFactory::create("")),
                AudioEncoderFactory::destroy)
{
    // Packets leave with an ADTS header when the encoder writes them; set once, because closing
    // the encoder keeps the option.
    if (m_encoder) m_encoder->setOption(AudioEncoder::OPTION_ADTS, 1);
}

CAudioTranscoder::~CAudioTranscoder()
{
    closeTranscoder();
    av_channel_layout_uninit(&m_layout);
}

bool CAudioTranscoder::openTranscoder(const StoreMediaFormat& source, int codec, int channels,
                                      int sampleRate)
{
    CLog::info("CAudioTranscoder::open. fmt codec: %d, chl:%d, freq: %d => codec: %d, chl: %d, "
               "freq: %d\n",
               source.audioCodec, source.channels, source.sampleRate, codec, channels, sampleRate);
    closeTranscoder();
    // m_format first describes the source, which openDecoder reads, and is then overwritten by
    // openEncoder with the encoder's values. The decoder therefore has to be opened first.
    m_format = source;
    // G.711 sources may come without usable parameters; the standard 8000 Hz mono then replaces
    // both values, even if just one is missing.
    if (isG711(m_format.audioCodec) && (m_format.channels < 1 || m_format.sampleRate < 1)) {
        m_format.channels = kG711Channels;
        m_format.sampleRate = kG711SampleRate;
    }
    m_targetCodec = codec;
    // A target of 0 or less means keeping the source's value, after the G.711 defaults have been
    // applied.
    m_channels = channels > 0 ? channels : m_format.channels;
    m_sampleRate = sampleRate > 0 ? sampleRate : m_format.sampleRate;
    av_channel_layout_uninit(&m_layout);
    av_channel_layout_default(&m_layout, m_channels);
    if (!openDecoder()) return false;
    if (!openEncoder()) {
        // The decoder is closed again too, because transcode and drain test only m_decoder to see
        // whether they may work.
        closeTranscoder();
        return false;
    }
    return true;
}

bool CAudioTranscoder::openDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(m_format.audioCodec));
    if (!codec || m_format.channels < 1 || m_format.sampleRate < 1) return false;
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return false;
    context->codec_type = AVMEDIA_TYPE_AUDIO;
    av_channel_layout_default(&context->ch_layout, m_format.channels);
    context->sample_rate = m_format.sampleRate;
    if (!m_format.audioConfig.empty()) {
        size_t size = m_format.audioConfig.size();
        // The context frees this buffer itself, so it has to come from FFmpeg's allocator. The
        // zeroed padding is required because decoders may read past the end of the data.
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) return false;
        std::memcpy(context->extradata, m_format.audioConfig.data(), size);
        context->extradata_size = int(size);
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
    m_decoder = std::move(context);
    return true;
}

bool CAudioTranscoder::openEncoder()
{
    if (!m_encoder || m_channels < 1 || m_sampleRate < 1) return false;
    // The requested bitrate is twice the sample rate, for example 96000 at 48000 Hz.
    if (m_encoder->openEncoder(m_channels, m_sampleRate, m_targetCodec, m_sampleRate * 2) !=
        result::kOk) {
        return false;
    }
    const MFormat* config = m_encoder->getConfig();
    m_format.audioCodec = config->audioCodec;
    m_format.channels = config->channels;
    m_format.sampleRate = config->sampleRate;
    m_format.audioBitrate = config->audioBitrate;
    m_format.audioProfile = config->audioProfile;
    if (config->config && config->configSize > 0) {
        m_format.audioConfig.assign(reinterpret_cast<const char*>(config->config),
                                    size_t(config->configSize));
    }
    return true;
}

void CAudioTranscoder::closeTranscoder()
{
    m_resampler.reset();
    if (m_encoder) m_encoder->closeEncoder();
    m_decoder.reset();
    m_pending.clear();
    // Cleared so that a reopened transcoder can be drained again.
    m_draining = false;
}

bool CAudioTranscoder::isTranscoderOpen()
{
    return m_encoder && m_encoder->isEncoderOpen();
}

// Gives the frame as interleaved 16-bit samples in the target layout and rate. The result points
// either into the frame or into m_samples, so it holds only until the frame is released or the
// next call. Null means that nothing could be produced, and bytes is then not set.
const uint8_t* CAudioTranscoder::toTargetSamples(const AVFrame* frame, int& bytes)
{
    bool direct = frame->format == AV_SAMPLE_FMT_S16 &&
                  frame->ch_layout.nb_channels == m_channels && frame->sample_rate == m_sampleRate;
    if (direct) {
        bytes = frame->nb_samples * m_channels * kBytesPerSample;
        return frame->data[0];
    }
    // Built from the first frame that needs converting and kept until the close, so the samples it
    // holds back at the end of one frame continue into the next.
    if (!m_resampler) {
        SwrContext* swr = nullptr;
        AVChannelLayout inLayout{};
        av_channel_layout_copy(&inLayout, &frame->ch_layout);
        int rc = swr_alloc_set_opts2(&swr, &m_layout, AV_SAMPLE_FMT_S16, m_sampleRate,
                                     &inLayout, AVSampleFormat(frame->format),
                                     frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        m_resampler.reset(swr);
        if (rc < 0 || (rc = swr_init(swr)) < 0) {
            CLog::error("swr_init failed. rc:%d\n", rc);
            m_resampler.reset();
            return nullptr;
        }
    }
    // Room for the new samples and those still held back, rounded up: 160 samples at 8000 Hz with
    // 16 held back need 176 * 6 = 1056 at 48000 Hz.
    int room = int(av_rescale_rnd(swr_get_delay(m_resampler.get(), frame->sample_rate) +
                                      frame->nb_samples,
                                  m_sampleRate, frame->sample_rate, AV_ROUND_UP));
    m_samples.resize(size_t(room) * size_t(m_channels) * kBytesPerSample);
    uint8_t* out[1] = {m_samples.data()};
    int produced = swr_convert(m_resampler.get(), out, room,
                               const_cast<const uint8_t**>(frame->extended_data),
                               frame->nb_samples);
    if (produced <= 0) {
        CLog::error("resample failed. \n");
        return nullptr;
    }
    bytes = produced * m_channels * kBytesPerSample;
    return m_samples.data();
}

void CAudioTranscoder::keep(const MPacket& packet)
{
    Encoded encoded;
    // The bytes are copied because packet.data points into the encoder's single output buffer,
    // which its next packet overwrites.
    encoded.bytes.assign(packet.data, packet.data + packet.size);
    encoded.pts_us = packet.pts;
    encoded.duration_us = packet.duration;
    encoded.flags = packet.flags;
    m_pending.push_back(std::move(encoded));
}

void CAudioTranscoder::encodeFrame(const AVFrame* frame)
{
    int bytes = 0;
    const uint8_t* samples = toTargetSamples(frame, bytes);
    if (!samples) return;
    // The encoder takes the block whole, or answers 0 after encoding a frame it had queued
    // (each such call empties the queue by one frame, so the loop ends).
    int offset = 0;
    for (int calls = 0; offset < bytes && calls < kMaxEncodeCalls; ++calls) {
        MPacket packet{};
        // With 1024-sample frames and an empty queue, a block of 3000 samples is taken whole and
        // leaves 1976. For the next block, the first call encodes 1024 of those and answers 0; the
        // second finds 952 queued and takes the block.
        int taken = m_encoder->encode(samples + offset, bytes - offset, frame->pts, &packet);
        if (packet.size > 0) keep(packet);
        // An error gives up the rest of this frame, but packets already kept are still handed out.
        if (taken < 0) return;
        offset += taken;
    }
    if (m_pending.size() > 1) CLog::debug("several packets from one frame: %zu\n", m_pending.size());
}

bool CAudioTranscoder::transcode(AVPacket* in, AVPacket* out)
{
    if (!m_decoder || !out) return false;
    if (in) {
        if (avcodec_send_packet(m_decoder.get(), in) >= 0) {
            for (;;) {
                if (avcodec_receive_frame(m_decoder.get(), m_frame.get()) < 0) break;
                // Some decoders report a channel count without an order. The resampler needs a
                // definite layout, so the default for that count is used, such as stereo for 2.
                if (m_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                    int count = m_frame->ch_layout.nb_channels;
                    av_channel_layout_uninit(&m_frame->ch_layout);
                    av_channel_layout_default(&m_frame->ch_layout, count);
                }
                // CAudioEncoder ignores this timestamp: output packets are stamped by samples
                // encoded since the open, and a caller wanting source time has to add its own
                // offset.
                m_frame->pts = in->dts != AV_NOPTS_VALUE ? in->dts : in->pts;
                encodeFrame(m_frame.get());
                av_frame_unref(m_frame.get());
            }
        }
    }
    // Reached also when in is null or could not be decoded, so a caller can fetch queued packets
    // without supplying new input.
    return handOut(out);
}

int64_t CAudioTranscoder::primingDelay_us() const
{
    if (!m_encoder || m_sampleRate < 1) return 0;
    // 1024 priming samples at 8000 Hz give 128000 microseconds.
    return av_rescale(m_encoder->primingSamples(), 1000000, m_sampleRate);
}

bool CAudioTranscoder::drain(AVPacket* out)
{
    if (!m_decoder || !out) return false;
    if (!m_draining) {
        // The draining work is done on the first call only. The decoder is emptied before the
        // encoder, because the encoder takes no more samples once it has been drained.
        m_draining = true;
        if (avcodec_send_packet(m_decoder.get(), nullptr) >= 0) {
            while (avcodec_receive_frame(m_decoder.get(), m_frame.get()) >= 0) {
                encodeFrame(m_frame.get());
                av_frame_unref(m_frame.get());
            }
        }
        MPacket packet{};
        while (m_encoder->drain(&packet)) keep(packet);
    }
    return handOut(out);
}

bool CAudioTranscoder::handOut(AVPacket* out)
{
    if (m_pending.empty()) return false;
    Encoded encoded = std::move(m_pending.front());
    m_pending.pop_front();
    // On entry out->size is the room in the caller's buffer and on success it becomes the packet's
    // length, so the room must be set again before each call. A packet that does not fit has
    // already left the queue and is dropped.
    if (!out->data || out->size < int(encoded.bytes.size())) {
        CLog::error("transcoded packet does not fit. size:%d, room:%d\n",
                    int(encoded.bytes.size()), out->size);
        return false;
    }
    std::memcpy(out->data, encoded.bytes.data(), encoded.bytes.size());
    out->size = int(encoded.bytes.size());
    out->pts = encoded.pts_us;
    // Both timestamps are equal, as these audio packets are handed out in presentation order.
    out->dts = encoded.pts_us;
    out->duration = encoded.duration_us;
    out->flags = encoded.flags;
    return true;
}

bool CAudioTranscoder::getTranscodedFormat(StoreMediaFormat& out)
{
    out.audioCodec = m_targetCodec;
    out.channels = m_channels;
    out.sampleRate = m_sampleRate;
    // After a successful open, profile and configuration come from the encoder, while codec,
    // channels and rate are the requested targets.
    out.audioProfile = m_format.audioProfile;
    out.audioConfig = m_format.audioConfig;
    return true;
}

}  // namespace av
