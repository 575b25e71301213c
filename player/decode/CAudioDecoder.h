#pragma once

#include <memory>

#include "AudioDecoder.h"
#include "FfmpegUtil.h"

namespace av {

// Decodes each audio packet at once, inside input(), on the caller's thread (the player's
// command thread), and hands every frame to the sink on that thread. A frame without a
// channel layout gets the default layout for its channel count.
class CAudioDecoder : public AudioDecoder {
public:
    explicit CAudioDecoder(MediaDecoderSink* sink = nullptr);
    ~CAudioDecoder() override;

    CAudioDecoder(const CAudioDecoder&) = delete;
    CAudioDecoder& operator=(const CAudioDecoder&) = delete;

    // Decoder for the format's audioCodec, with its channels, sample rate and audioConfig.
    int open(const MediaFormat& format) override;
    // With the demuxer's own description of the stream (null: the format's), which the
    // decoder takes whole when its codec is the format's audioCodec.
    int open(const MediaFormat& format, const AVCodecParameters* stream);
    void close() override;
    bool isOpen() override;

    // 22 for an empty owner; 0 when the decoder took the packet (each frame it gives goes to
    // the sink before the call returns); -1 when it refused it or the decoder is closed.
    int input(std::shared_ptr<AVPacket> packet) override;
    void setSink(MediaDecoderSink* sink) override;
    // Forgets the decoder's state from before a seek.
    void flush() override;
    // The held-back frames go to the sink before the call returns.
    void drain() override;
    // Writes channels, sampleRate and sampleFormat.
    bool getFrameFormat(FrameFormat& format) override;

private:
    void deliver(const ffmpeg::SharedFrame& frame);

    MediaDecoderSink* sink_;
    ffmpeg::AVCodecContextPtr context_;
};

}  // namespace av
