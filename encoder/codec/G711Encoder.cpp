/*
 * Turns audio frames into A-law packets, converting a frame first when its sample format, channel
 * count or rate differs from the open codec's. The context made by open sets the target shape;
 * encode compares each frame with it and sends the frame either directly or through resamplerFor
 * and a new output frame. The resampler is made on demand and lives until the input shape changes
 * or the codec closes. Frames are accepted only after open has been given a usable channel count
 * and rate.
 */
#include "G711Encoder.h"

#include "ResultCodes.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace av {

int G711Encoder::open(const EncoderFormat& format) {
    m_format = format;
    // The old codec goes before the new values are checked, so a format that is incomplete leaves
    // the encoder closed rather than running with the previous settings.
    close();
    if (m_format.channels < 1 || m_format.sampleRate < 1) return result::kOk;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
    if (!codec) return result::kNotFound;
    ffmpeg::AVCodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return result::kNotFound;
    av_channel_layout_default(&c->ch_layout, m_format.channels);
    c->sample_rate = m_format.sampleRate;
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->time_base = AVRational{1, m_format.sampleRate};
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return result::kNotFound;
    // Stored only after a successful opening, so isOpen and encode never see a half-configured
    // context.
    m_context = std::move(c);
    return result::kOk;
}

void G711Encoder::close() {
    m_context.reset();
    // The resampler's output side was set up from this context's layout, format and rate, so it
    // must not carry over into the next opening.
    m_resampler.reset();
    m_resamplerInput = InputShape();
}

SwrContext* G711Encoder::resamplerFor(AVFrame& in) {
    const InputShape shape{in.format, in.ch_layout.nb_channels, in.sample_rate};
    if (m_resampler && shape == m_resamplerInput) return m_resampler.get();

    // Dropped before the new one is built: if the setup below fails, the next call finds no
    // resampler and tries again.
    m_resampler.reset();
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &m_context->ch_layout, m_context->sample_fmt,
                            m_context->sample_rate, &in.ch_layout,
                            static_cast<AVSampleFormat>(in.format), in.sample_rate, 0,
                            nullptr) < 0) {
        return nullptr;
    }
    ffmpeg::SwrContextPtr owner(swr);
    if (swr_init(swr) < 0) return nullptr;
    m_resampler = std::move(owner);
    m_resamplerInput = shape;
    return swr;
}

int G711Encoder::encode(AVFrame* frame, const PacketHandler& onPacket) {
    if (!frame) return result::kInvalid;
    if (!m_context) return result::kNotFound;

    if (frame->format == m_context->sample_fmt &&
        frame->ch_layout.nb_channels == m_context->ch_layout.nb_channels &&
        frame->sample_rate == m_context->sample_rate) {
        return sendAndDrain(m_context.get(), frame, onPacket);
    }

    SwrContext* swr = resamplerFor(*frame);
    if (!swr) return result::kInvalid;
    ffmpeg::AVFramePtr out = ffmpeg::Util::newFrame();
    if (!out) return AVERROR(ENOMEM);
    out->format = m_context->sample_fmt;
    out->sample_rate = m_context->sample_rate;
    int rc = av_channel_layout_copy(&out->ch_layout, &m_context->ch_layout);
    if (rc < 0) return rc;
    // An upper bound that includes samples the resampler still holds, used to size the buffer. For
    // example, 960 samples at 48000 Hz come to about 160 at 8000 Hz. The count actually converted
    // replaces it before the frame is sent.
    out->nb_samples = swr_get_out_samples(swr, frame->nb_samples);
    if (out->nb_samples <= 0) return result::kTryAgain;
    rc = av_frame_get_buffer(out.get(), 0);
    if (rc < 0) return rc;
    const int converted = swr_convert(swr, out->data, out->nb_samples,
                                      const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
    if (converted < 0) return converted;
    if (converted == 0) return result::kTryAgain;
    out->nb_samples = converted;
    out->pts = frame->pts;
    return sendAndDrain(m_context.get(), out.get(), onPacket);
}

bool G711Encoder::getFormat(EncodedFormat& out) {
    // Answers from the format copy, so it also works while the codec is closed.
    if (m_format.channels < 1 || m_format.sampleRate < 1) return false;
    out.audioCodec = kAudioCodecAlaw;
    out.channels = m_format.channels;
    out.sampleRate = m_format.sampleRate;
    return true;
}

bool G711Encoder::getPixelFormat(int* out) {
    if (out) *out = -1;
    return true;
}

}  // namespace av
