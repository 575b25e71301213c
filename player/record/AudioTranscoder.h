#pragma once

// Re-encodes compressed audio of any codec FFmpeg decodes into one target codec (AAC for the
// file recording sink): each packet is decoded, its samples converted to the encoder's sample
// format, layout and rate, collected in a sample FIFO and cut into the encoder's frame size.
//
// Threading: no lock; one thread (the file sink's writer thread) uses an instance at a time.
//
// Timestamps: the output counts samples since `open`, in the encoder's time base
// (1/sampleRate); input timestamps are not used. The first frame handed to the encoder is
// stamped with its frame size; encoders with a priming delay (AAC: one frame) take that much
// off again, so the first packet of each opening carries 0.

#include <cstdint>
#include <vector>

#include "FfmpegUtil.h"
#include "MediaFormat.h"

namespace av {

class AudioTranscoder {
public:
    AudioTranscoder();
    virtual ~AudioTranscoder();

    AudioTranscoder(const AudioTranscoder&) = delete;
    AudioTranscoder& operator=(const AudioTranscoder&) = delete;

    // Opens a decoder for input's `audioCodec` (its `channels`, `sampleRate` and
    // `audioConfig`) and an encoder for `codec` with the target channels and rate; restarts
    // the sample count. False, with everything closed, when either cannot be made or opened.
    // A sample FIFO of another layout than the new encoder's is emptied.
    bool open(const MediaFormat& input, int codec, int channels, int sampleRate);

    // Frees the resampler, the encoder and the decoder. Samples still in the FIFO stay and go
    // into the next opening; `drain` first to keep them in this one.
    void close();

    bool isOpen() const { return encoder_ != nullptr; }

    // Decodes `in` (null: nothing new) into the FIFO, then feeds the encoder frames of its
    // frame size from the FIFO until it gives one packet. True when `out` received that
    // packet (a reference the caller unreferences); false when the FIFO holds too little or
    // the transcoder is closed. Call again with null while it answers true.
    bool transcode(const AVPacket* in, AVPacket* out);

    // End of input: encodes what the FIFO holds (a short last frame) and flushes the encoder,
    // one packet per call, true while packets come. Afterwards the transcoder only answers
    // false until it is opened again.
    bool drain(AVPacket* out);

    // The encoder, so that a muxer stream can take its parameters; null while closed.
    AVCodecContext* encoderContext() const { return encoder_.get(); }

    // The encoder's extra data after a successful open (for AAC its AudioSpecificConfig).
    const std::vector<uint8_t>& audioConfig() const { return audioConfig_; }

    // Samples waiting in the FIFO for the next encoder frame.
    int bufferedSamples() const;

private:
    bool openDecoder();
    bool openEncoder();
    void decode(const AVPacket* in);
    void toFifo(AVFrame* frame);
    bool writeFifo(const AVFrame* frame);
    bool encodeFromFifo(int take, int frameSamples);
    bool receive(AVPacket* out);
    int encoderFrameSize() const;

    MediaFormat input_;
    int targetCodec_ = 0;
    int targetChannels_ = 0;
    int targetSampleRate_ = 0;
    ffmpeg::AVCodecContextPtr decoder_;
    ffmpeg::AVCodecContextPtr encoder_;
    ffmpeg::SwrContextPtr resampler_;
    ffmpeg::AVAudioFifoPtr fifo_;     // always in the current encoder's layout
    AVSampleFormat fifoFormat_ = AV_SAMPLE_FMT_NONE;
    int fifoChannels_ = 0;
    int fifoSampleRate_ = 0;
    int64_t sampleCount_ = 0;  // samples handed to the encoder since open, 1/sampleRate units
    bool draining_ = false;    // the encoder was told the input ended
    std::vector<uint8_t> audioConfig_;
};

}  // namespace av
