/*
 * Turns audio packets into frames through one FFmpeg codec context, with no queue and no thread.
 * input() and drain() both pass their frames through deliver(), which completes the channel layout
 * before the sink sees them. The context's presence is the open state: without it input() refuses
 * packets, and flush() and drain() do nothing.
 */
#include "CAudioDecoder.h"

#include "DecoderHelper.h"
#include "ResultCodes.h"

namespace av {

namespace {

constexpr int kNotDecoded = -1;

}  // namespace

CAudioDecoder::CAudioDecoder(MediaDecoderSink* sink) : sink_(sink) {}

CAudioDecoder::~CAudioDecoder() { close(); }

int CAudioDecoder::open(const MediaFormat& format) { return open(format, nullptr); }

int CAudioDecoder::open(const MediaFormat& format, const AVCodecParameters* stream) {
    // Never two contexts: a second open replaces the first only after its user has stopped.
    close();
    ffmpeg::AVCodecContextPtr context = DecoderHelper::allocContext(format, AVMEDIA_TYPE_AUDIO, stream);
    if (!context) {
        return result::kMissing;
    }
    if (avcodec_open2(context.get(), nullptr, nullptr) < 0) {
        return result::kMissing;
    }
    // Stored only once FFmpeg has opened it, so after a failed open the decoder counts as closed
    // and the local owner frees the context.
    context_ = std::move(context);
    return result::kOk;
}

void CAudioDecoder::close() { context_.reset(); }

bool CAudioDecoder::isOpen() { return context_ != nullptr; }

int CAudioDecoder::input(std::shared_ptr<AVPacket> packet) {
    if (!packet) {
        return result::kInvalid;
    }
    if (!context_) {
        return kNotDecoded;
    }
    // One packet may hold several frames: each goes to the sink before the call returns.
    const int rc =
        DecoderHelper::decode(context_.get(), *packet, [this](const ffmpeg::SharedFrame& frame) { deliver(frame); });
    // A refused packet answers -1 even if frames already inside the codec reached the sink during
    // the call.
    return rc == 0 ? result::kOk : kNotDecoded;
}

void CAudioDecoder::deliver(const ffmpeg::SharedFrame& frame) {
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0) {
        const int channels = frame->ch_layout.nb_channels;
        // The count is saved first because uninit clears the layout. Two channels of unknown order
        // become stereo, for example; a count of 0 is left alone.
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, channels);
    }
    if (sink_) {
        sink_->onDecodeFrame(frame);
    }
}

void CAudioDecoder::setSink(MediaDecoderSink* sink) { sink_ = sink; }

void CAudioDecoder::flush() {
    if (context_) {
        avcodec_flush_buffers(context_.get());
    }
}

void CAudioDecoder::drain() {
    if (context_) {
        DecoderHelper::drain(context_.get(), [this](const ffmpeg::SharedFrame& frame) { deliver(frame); });
    }
}

bool CAudioDecoder::getFrameFormat(FrameFormat& format) {
    if (!context_) {
        return false;
    }
    format.channels = context_->ch_layout.nb_channels;
    format.sampleRate = context_->sample_rate;
    format.sampleFormat = context_->sample_fmt;
    return true;
}

}  // namespace av
