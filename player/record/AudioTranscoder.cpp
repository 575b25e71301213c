/*
 * Runs audio packets through decoder, resampler, sample FIFO and encoder. The FIFO separates the
 * two halves: decoded frames of any size go in, and blocks of the encoder's frame size come out.
 * Both transcode and drain ask the encoder for a packet first and feed it only when it has none,
 * so one call yields at most one packet and the caller repeats it. Once drain has sent the end of
 * input, draining_ shuts the input side until the next open.
 */
#include "AudioTranscoder.h"

#include "DecoderHelper.h"
#include "Log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace av {

namespace {

// Encoders that take any frame size (PCM) report 0; cut their input into blocks of this size.
constexpr int kDefaultFrameSamples = 1024;

// The count is passed by value, so it survives the uninit even when it was read from this same
// layout.
void setDefaultLayout(AVChannelLayout& layout, int channels) {
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, channels);
}

}  // namespace

AudioTranscoder::AudioTranscoder() = default;

AudioTranscoder::~AudioTranscoder() { close(); }

bool AudioTranscoder::open(const MediaFormat& input, int codec, int channels, int sampleRate) {
    // Closing leaves the FIFO alone, so samples from the previous opening are still there for the
    // layout check below.
    close();
    input_ = input;
    targetCodec_ = codec;
    targetChannels_ = channels;
    targetSampleRate_ = sampleRate;
    sampleCount_ = 0;
    draining_ = false;
    audioConfig_.clear();

    // Without a decoder every packet would be dropped and the file would carry a silent,
    // empty audio track; failing here lets the caller leave the track out instead.
    if (!openDecoder() || !openEncoder()) {
        // Also frees a decoder that opened before the encoder failed, so isOpen and the members
        // agree.
        close();
        return false;
    }
    if (fifo_ && (fifoFormat_ != encoder_->sample_fmt ||
                  fifoChannels_ != encoder_->ch_layout.nb_channels ||
                  fifoSampleRate_ != encoder_->sample_rate)) {
        fifo_.reset();  // samples of another layout cannot go into this encoder
    }
    if (encoder_->extradata_size > 0) {
        audioConfig_.assign(encoder_->extradata, encoder_->extradata + encoder_->extradata_size);
    }
    return true;
}

bool AudioTranscoder::openDecoder() {
    ffmpeg::AVCodecContextPtr decoder = DecoderHelper::allocContext(input_, AVMEDIA_TYPE_AUDIO, nullptr);
    if (!decoder) {
        return false;
    }
    if (avcodec_open2(decoder.get(), nullptr, nullptr) < 0) {
        return false;
    }
    // Stored only once opened, so decoder_ is either null or ready for packets.
    decoder_ = std::move(decoder);
    return true;
}

bool AudioTranscoder::openEncoder() {
    if (targetChannels_ <= 0 || targetSampleRate_ <= 0) {
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(targetCodec_));
    if (!codec) {
        return false;
    }
    ffmpeg::AVCodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder) {
        return false;
    }
    const bool aac = targetCodec_ == AV_CODEC_ID_AAC;
    if (aac) {
        encoder->profile = FF_PROFILE_AAC_LOW;
    }
    setDefaultLayout(encoder->ch_layout, targetChannels_);
    encoder->sample_rate = targetSampleRate_;
    // Takes the first format the encoder lists; toFifo converts whatever the decoder delivers to
    // it.
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // One tick is one sample, which lets sampleCount_ serve as a timestamp: at 48000 Hz a frame of
    // 1024 samples lasts 1024 ticks, about 21.3 ms.
    encoder->time_base = AVRational{1, targetSampleRate_};

    AVDictionary* options = nullptr;
    if (aac) {
        av_dict_set(&options, "strict", "-2", 0);  // older builds ranked the encoder experimental
    }
    const int rc = avcodec_open2(encoder.get(), codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
    // result is looked at, on success and failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        return false;
    }
    encoder_ = std::move(encoder);
    return true;
}

void AudioTranscoder::close() {
    resampler_.reset();
    encoder_.reset();
    decoder_.reset();
}

int AudioTranscoder::bufferedSamples() const {
    return fifo_ ? av_audio_fifo_size(fifo_.get()) : 0;
}

int AudioTranscoder::encoderFrameSize() const {
    return encoder_->frame_size > 0 ? encoder_->frame_size : kDefaultFrameSamples;
}

bool AudioTranscoder::transcode(const AVPacket* in, AVPacket* out) {
    // Comes before the check of `out`, so the samples of this packet reach the FIFO even when no
    // packet can be handed back.
    decode(in);
    if (!encoder_ || draining_ || !out) {
        return false;
    }
    const int frameSize = encoderFrameSize();
    for (;;) {
        // Emptying the encoder first means it has room for the next frame; a refused frame would
        // be lost, as its samples have already left the FIFO. With 2500 samples waiting, a frame
        // size of 1024 and one frame of delay, two frames go in (leaving 1476, then 452) before a
        // packet comes out.
        if (receive(out)) {
            return true;
        }
        // An encoder with a priming delay gives its first packet only after its second frame.
        if (bufferedSamples() < frameSize || !encodeFromFifo(frameSize, frameSize)) {
            return false;
        }
    }
}

bool AudioTranscoder::drain(AVPacket* out) {
    if (!encoder_ || !out) {
        return false;
    }
    const int frameSize = encoderFrameSize();
    // Encoders with this flag take a short final frame as it is; for the others it is filled up
    // with silence. With 452 samples left and a frame size of 1024, that is a frame of 452, or one
    // of 1024 with 572 silent samples.
    const bool shortLastFrame = encoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    for (;;) {
        if (receive(out)) {
            return true;
        }
        if (draining_) {
            return false;  // the encoder is empty
        }
        const int left = bufferedSamples();
        const int take = left < frameSize ? left : frameSize;
        // Full frames still in the FIFO go out here too, one per round. When nothing is left, or a
        // frame cannot be encoded, control falls through to the end of input, so the loop cannot
        // spin on a failure.
        if (take > 0 && encodeFromFifo(take, shortLastFrame ? take : frameSize)) {
            continue;
        }
        // A null frame tells the encoder that the input has ended; the next rounds collect the
        // packets it was holding back.
        avcodec_send_frame(encoder_.get(), nullptr);
        draining_ = true;
    }
}

bool AudioTranscoder::receive(AVPacket* out) {
    // "Needs more input", "fully flushed" and real errors all answer false; drain tells the end
    // apart by draining_.
    return avcodec_receive_packet(encoder_.get(), out) == 0;
}

void AudioTranscoder::decode(const AVPacket* in) {
    // After the null frame an encoder accepts no more input, so late packets are ignored until the
    // next open.
    if (!in || !decoder_ || !encoder_ || draining_) {
        return;
    }
    // A broken packet loses its own samples only.
    DecoderHelper::decode(decoder_.get(), *in,
                          [this](const ffmpeg::SharedFrame& frame) { toFifo(frame.get()); });
}

// Brings one decoded frame into the encoder's format, channel count and rate before it is queued.
// A frame that cannot be converted is dropped and the stream goes on.
void AudioTranscoder::toFifo(AVFrame* frame) {
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        setDefaultLayout(frame->ch_layout, frame->ch_layout.nb_channels);
    }
    if (frame->format == encoder_->sample_fmt &&
        frame->ch_layout.nb_channels == encoder_->ch_layout.nb_channels &&
        frame->sample_rate == encoder_->sample_rate) {
        writeFifo(frame);
        return;
    }

    ffmpeg::AVFramePtr converted = ffmpeg::Util::newFrame();
    if (!converted) {
        return;
    }
    converted->format = encoder_->sample_fmt;
    av_channel_layout_copy(&converted->ch_layout, &encoder_->ch_layout);
    converted->sample_rate = encoder_->sample_rate;
    converted->pts = frame->pts;
    // No buffers yet: the resampler allocates room for everything it produces, also when the
    // rate changes.

    auto configure = [&]() {
        const int rc = swr_config_frame(resampler_.get(), converted.get(), frame);
        const int init = rc < 0 ? rc : swr_init(resampler_.get());
        if (init != 0) {
            CLog::error("AudioTranscoder. swr_init failed. rc:%d\n", init);
        }
    };
    // Kept from frame to frame, because a rate conversion holds samples back between calls.
    if (!resampler_) {
        resampler_.reset(swr_alloc());
        if (!resampler_) {
            return;
        }
        configure();
    }
    int rc = swr_convert_frame(resampler_.get(), converted.get(), frame);
    // The stream changed its format, layout or rate midway. The resampler is set up again from
    // this frame and the conversion tried once more; a second failure costs this frame only.
    if (rc == AVERROR_INPUT_CHANGED || rc == AVERROR_OUTPUT_CHANGED) {
        swr_close(resampler_.get());
        configure();
        rc = swr_convert_frame(resampler_.get(), converted.get(), frame);
    }
    if (rc < 0 || converted->nb_samples < 1) {
        CLog::error("resample failed. \n");
        return;
    }
    writeFifo(converted.get());
}

bool AudioTranscoder::writeFifo(const AVFrame* frame) {
    const int channels = frame->ch_layout.nb_channels;
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    if (fifo_ && (fifoFormat_ != format || fifoChannels_ != channels ||
                  fifoSampleRate_ != frame->sample_rate)) {
        fifo_.reset();
    }
    if (!fifo_) {
        // The frame's length is only a starting capacity: av_audio_fifo_write enlarges the FIFO
        // when needed.
        fifo_.reset(av_audio_fifo_alloc(format, channels, frame->nb_samples));
        if (!fifo_) {
            return false;
        }
        fifoFormat_ = format;
        fifoChannels_ = channels;
        fifoSampleRate_ = frame->sample_rate;
    }
    return av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(frame->extended_data),
                               frame->nb_samples) == frame->nb_samples;
}

// Moves `take` samples from the FIFO into a frame of `frameSamples` and sends it. The callers
// ensure that 0 < take <= frameSamples and that the FIFO holds that many, which also means fifo_
// is not null here.
bool AudioTranscoder::encodeFromFifo(int take, int frameSamples) {
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    if (!frame) {
        return false;
    }
    frame->nb_samples = frameSamples;
    frame->format = encoder_->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
    frame->sample_rate = encoder_->sample_rate;
    if (av_frame_get_buffer(frame.get(), 0) < 0 ||
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), take) !=
            take) {
        return false;
    }
    if (take < frameSamples) {
        // The new buffer's contents are undefined past the samples read, so the rest must be
        // written as silence.
        av_samples_set_silence(frame->extended_data, take, frameSamples - take,
                               frame->ch_layout.nb_channels, encoder_->sample_fmt);
    }
    // Stamped with the end of a full frame (the first frame carries the frame size), which an
    // encoder's priming delay of one frame turns into a first packet at 0.
    frame->pts = sampleCount_ + encoderFrameSize();
    // Counts real samples, not padding, and does so before sending, so a refused frame leaves a
    // gap instead of shifting later ones. Frames of 1024 are stamped 1024, 2048, 3072; less a
    // delay of 1024, the packets carry 0, 1024, 2048.
    sampleCount_ += take;
    return avcodec_send_frame(encoder_.get(), frame.get()) >= 0;
}

}  // namespace av
