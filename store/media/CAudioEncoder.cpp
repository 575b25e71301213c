/*
 * Turns blocks of 16-bit samples into encoded packets, optionally with an ADTS header. encode puts
 * a block into the FIFO through queueSamples, encodeFromFifo cuts one codec frame from it,
 * receivePackets moves the codec's output to m_pending, and fillOut hands out the oldest packet.
 * Input and output are therefore decoupled: a call may take samples without giving a packet, or
 * give a packet without taking samples. openEncoder comes before any encoding, and drain ends the
 * stream until the next open.
 */
#include "CAudioEncoder.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "AacHelper.h"
#include "Log.h"
#include "ResultCodes.h"

namespace av {

namespace {

constexpr int kAacLowComplexity = 1;   // FFmpeg's profile number of AAC LC
constexpr int kBytesPerSample = 2;     // the input is signed 16-bit
constexpr unsigned kOutputSlack = 23;  // ADTS header in front plus FFmpeg's padding behind
constexpr int kErrorTextSize = 256;

}  // namespace

CAudioEncoder::CAudioEncoder() : m_packet(ffmpeg::Util::newPacket())
{
    m_output.ensure(kOutputRoom);
}

CAudioEncoder::~CAudioEncoder()
{
    closeEncoder();
}

int CAudioEncoder::openEncoder(int channels, int sampleRate, int codec, int bitrate)
{
    CLog::info("CAudioEncoder::open. channels:%d, rate:%d, bitrate:%d, codec:%d\n", channels,
               sampleRate, bitrate, codec);
    // Closing first drops the samples, packets, timestamp count and drained state of an earlier
    // stream, so a second open starts from zero.
    closeEncoder();
    m_format.audioCodec = codec;
    m_format.channels = channels;
    m_format.sampleRate = sampleRate;
    m_format.audioProfile = kAacLowComplexity;
    m_format.audioRate = sampleRate;
    m_format.audioBitrate = bitrate;  // recorded only: the codec's default rate applies
    return openCodec();
}

int CAudioEncoder::openCodec()
{
    const AVCodec* codec = avcodec_find_encoder(AVCodecID(m_format.audioCodec));
    if (!codec) {
        CLog::warning("no such codec. %d\n", m_format.audioCodec);
        return result::kNotFound;
    }
    // Channels and rate must be at least 1: the rate becomes the denominator of the time base and
    // the channel count a divisor in encode.
    if (m_format.channels < 1 || m_format.sampleRate < 1) return result::kNotFound;
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return result::kNotFound;
    if (m_format.audioCodec == AV_CODEC_ID_AAC) context->profile = m_format.audioProfile;
    av_channel_layout_default(&context->ch_layout, m_format.channels);
    context->sample_rate = m_format.sampleRate;
    // The first format the codec lists is used. It decides whether queueSamples can store the
    // input directly or has to convert it.
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    context->time_base = AVRational{1, m_format.sampleRate};
    // Asks the codec to put its configuration into extradata instead of the stream; it is copied
    // below for getConfig.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* raw = nullptr;
    if (m_format.audioCodec == AV_CODEC_ID_AAC) av_dict_set(&raw, "strict", "-2", 0);
    ffmpeg::AVDictionaryPtr options(raw);
    // avcodec_open2 frees the dictionary it gets and leaves one with the unused options in its
    // place. The owner lets go before the call and takes the new pointer after it, otherwise the
    // old one would be freed twice.
    raw = options.release();
    int rc = avcodec_open2(context.get(), codec, &raw);
    options.reset(raw);
    if (rc < 0) {
        char text[kErrorTextSize] = {};
        av_strerror(rc, text, sizeof(text));
        CLog::warning("failed to open codec. rc:%d, %s\n", rc, text);
        return result::kNotFound;
    }

    m_configText.clear();
    if (context->extradata && context->extradata_size > 0) {
        m_configText.assign(reinterpret_cast<const char*>(context->extradata),
                            size_t(context->extradata_size));
    }
    m_format.configSize = int32_t(m_configText.size());
    // Borrowed from m_configText, not owned: the pointer holds until another open rewrites that
    // string or the encoder is destroyed.
    m_format.config = reinterpret_cast<uint8_t*>(m_configText.data());
    // Codecs that accept frames of any length, such as PCM, report 0; they get 1024 samples per
    // frame.
    m_frameSize = context->frame_size > 0 ? context->frame_size : 1024;
    m_codec = std::move(context);
    return result::kOk;
}

// Returns to the closed state and may be called repeatedly. The ADTS option and m_format are kept,
// so the option need not be set again for the next open.
void CAudioEncoder::closeEncoder()
{
    m_resampler.reset();
    m_codec.reset();
    m_fifo.reset();
    m_pending.clear();
    m_samplesEncoded = 0;
    m_frameSize = 0;
    m_drained = false;
}

int CAudioEncoder::primingSamples() const
{
    return m_codec ? m_codec->initial_padding : 0;
}

bool CAudioEncoder::isEncoderOpen()
{
    return m_codec != nullptr;
}

bool CAudioEncoder::queueSamples(const uint8_t* data, int samples)
{
    AVCodecContext* codec = m_codec.get();
    if (!m_fifo) {
        // This is only the starting capacity; av_audio_fifo_write enlarges the FIFO when a block
        // needs more.
        m_fifo.reset(av_audio_fifo_alloc(codec->sample_fmt, codec->ch_layout.nb_channels,
                                         samples > m_frameSize ? samples : m_frameSize));
        if (!m_fifo) return false;
    }
    if (codec->sample_fmt == AV_SAMPLE_FMT_S16) {
        void* planes[1] = {const_cast<uint8_t*>(data)};
        return av_audio_fifo_write(m_fifo.get(), planes, samples) == samples;
    }
    // Only the sample format changes here. Layout and rate are equal on both sides, so the number
    // of samples stays the same.
    if (!m_resampler) {
        SwrContext* swr = nullptr;
        int rc = swr_alloc_set_opts2(&swr, &codec->ch_layout, codec->sample_fmt,
                                     codec->sample_rate, &codec->ch_layout, AV_SAMPLE_FMT_S16,
                                     codec->sample_rate, 0, nullptr);
        m_resampler.reset(swr);
        if (rc < 0 || (rc = swr_init(swr)) < 0) {
            CLog::error("swr_init failed. rc:%d\n", rc);
            m_resampler.reset();
            return false;
        }
    }
    ffmpeg::AVFramePtr converted = ffmpeg::Util::newFrame();
    if (!converted) return false;
    converted->format = codec->sample_fmt;
    av_channel_layout_copy(&converted->ch_layout, &codec->ch_layout);
    converted->sample_rate = codec->sample_rate;
    converted->nb_samples = samples + int(swr_get_delay(m_resampler.get(), codec->sample_rate));
    if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
    const uint8_t* in[1] = {data};
    int produced = swr_convert(m_resampler.get(), converted->data, converted->nb_samples, in,
                               samples);
    // Producing nothing is not a failure, since the converter may hold samples back; only a
    // negative result is.
    if (produced <= 0) return produced == 0;
    return av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(converted->data),
                               produced) == produced;
}

bool CAudioEncoder::encodeFromFifo()
{
    AVCodecContext* codec = m_codec.get();
    // Too few samples for a whole frame also gives false, which is what ends the loop in drain.
    if (!m_fifo || av_audio_fifo_size(m_fifo.get()) < m_frameSize) return false;
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    if (!frame) return false;
    frame->format = codec->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    frame->sample_rate = codec->sample_rate;
    frame->nb_samples = m_frameSize;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->data), m_frameSize) <
        m_frameSize) {
        return false;
    }
    // The frame's timestamp counts the samples before it (codec time base 1/sampleRate).
    frame->pts = m_samplesEncoded;
    // With frames of 1024 samples the timestamps run 0, 1024, 2048, whatever pts the caller passed
    // to encode.
    m_samplesEncoded += m_frameSize;
    if (avcodec_send_frame(codec, frame.get()) < 0) return false;
    receivePackets();
    return true;
}

void CAudioEncoder::receivePackets()
{
    AVCodecContext* codec = m_codec.get();
    for (;;) {
        av_packet_unref(m_packet.get());
        // A negative result is the normal way out: the codec wants more input or has reached its
        // end.
        if (avcodec_receive_packet(codec, m_packet.get()) < 0) break;
        Encoded encoded;
        encoded.bytes.assign(m_packet->data, m_packet->data + m_packet->size);
        // Encoders stamp packets earlier by their priming delay; the first packet is 0.
        int64_t samples = m_packet->pts + codec->initial_padding;
        // With 1024 priming samples at 48000 Hz, the first packet has pts -1024 and becomes 0; the
        // next has pts 0, which is 1024 samples or 21333 microseconds.
        encoded.pts_us = av_rescale(samples, 1000000, codec->sample_rate);
        encoded.duration_us = int32_t(av_rescale(m_packet->duration, 1000000, codec->sample_rate));
        encoded.flags = m_packet->flags;
        m_pending.push_back(std::move(encoded));
    }
    av_packet_unref(m_packet.get());
}

bool CAudioEncoder::drain(MPacket* out)
{
    if (out) out->size = 0;
    if (!m_codec) return false;
    // The end is signalled to the codec once; later calls only hand out what is left in m_pending.
    // The flag also makes encode refuse input.
    if (!m_drained) {
        m_drained = true;
        // Whole frames go first, so what remains is shorter than a frame and the silence below has
        // a positive length.
        while (encodeFromFifo()) {
        }
        int left = m_fifo ? av_audio_fifo_size(m_fifo.get()) : 0;
        if (left > 0) {
            // The last partial frame, completed with silence.
            ffmpeg::AVFramePtr silence = ffmpeg::Util::newFrame();
            if (silence) {
                silence->format = m_codec->sample_fmt;
                av_channel_layout_copy(&silence->ch_layout, &m_codec->ch_layout);
                // With 1024-sample frames and 300 samples left, 724 samples of silence complete
                // the frame.
                silence->nb_samples = m_frameSize - left;
                if (av_frame_get_buffer(silence.get(), 0) >= 0) {
                    av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                                           m_codec->ch_layout.nb_channels, m_codec->sample_fmt);
                    av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(silence->extended_data),
                                        silence->nb_samples);
                    encodeFromFifo();
                }
            }
        }
        // A null frame tells the codec that the stream has ended, and it then releases the packets
        // it was delaying.
        if (avcodec_send_frame(m_codec.get(), nullptr) >= 0) receivePackets();
    }
    return fillOut(out);
}

bool CAudioEncoder::fillOut(MPacket* out)
{
    if (m_pending.empty()) return false;
    Encoded encoded = std::move(m_pending.front());
    m_pending.pop_front();
    unsigned header = m_adts ? AacHelper::kAdtsHeaderSize : 0;
    unsigned size = unsigned(encoded.bytes.size());
    // With a capacity of 49152 and a 7-byte header, packets of up to 49122 bytes pass. A larger
    // one has already left the queue, so it is dropped and the next call goes on with its
    // successor.
    if (size + AacHelper::kAdtsHeaderSize + kOutputSlack > m_output.capacity()) {
        CLog::error("encoded packet too large. size:%u\n", size);
        return false;
    }
    // The payload has a fixed place and the header, if wanted, is written directly before it. The
    // next packet overwrites the same buffer, so the caller must use or copy out->data before
    // calling again.
    uint8_t* payload = m_output.data() + AacHelper::kAdtsHeaderSize;
    std::memcpy(payload, encoded.bytes.data(), size);
    uint8_t* start = payload - header;
    if (m_adts) {
        AacHelper::makeAdtsHeader(kAacLowComplexity, m_codec->sample_rate,
                                  m_codec->ch_layout.nb_channels, int(size + header), start,
                                  header);
    }
    if (out) {
        out->mediaIndex = 1;
        out->data = start;
        out->size = int32_t(size + header);
        out->flags = encoded.flags;
        out->duration = encoded.duration_us;
        out->pts = encoded.pts_us;
    }
    return true;
}

// Returns the bytes taken: size when the block was queued, 0 when it was not and has to be offered
// again, -1 on bad input or a failed conversion. Whether a packet came out shows in out->size,
// independently of that result.
int CAudioEncoder::encode(const uint8_t* data, int size, int64_t, MPacket* out)
{
    if (out) out->size = 0;
    if (!m_codec || m_drained) return 0;
    if (m_fifo && av_audio_fifo_size(m_fifo.get()) >= m_frameSize) {
        // A whole frame is already waiting: encode it and leave the block with the caller.
        encodeFromFifo();
        fillOut(out);
        return 0;
    }
    if (!data || size < 0) return -1;
    int channels = m_codec->ch_layout.nb_channels;
    // Samples are counted per channel: 4096 bytes of stereo are 1024 samples.
    int samples = size / kBytesPerSample / channels;
    if (samples > 0 && !queueSamples(data, samples)) return -1;
    // One call encodes at most one frame. A block holding several leaves the rest in the FIFO, and
    // the following calls work it off through the branch above.
    encodeFromFifo();
    fillOut(out);
    return size;
}

void CAudioEncoder::flush()
{
    // Discards only samples not yet cut into frames; finished packets, the codec's own delay and
    // the running timestamp stay.
    if (m_fifo) av_audio_fifo_reset(m_fifo.get());
}

const MFormat* CAudioEncoder::getConfig()
{
    return &m_format;
}

bool CAudioEncoder::setOption(int key, int value)
{
    if (key == OPTION_ADTS) m_adts = value > 0;
    return true;
}

}  // namespace av
