#pragma once

// AudioEncoder over an FFmpeg encoder. Input blocks of interleaved signed 16-bit samples are
// converted to the codec's sample format and collected in a FIFO, then cut into the codec's
// frame size. A frame's timestamp counts the samples encoded before it since the open, so the
// first packet of each opening carries 0 (the codec's priming delay is taken back out).
// Packets are encoded into one buffer owned by the encoder, with 7 bytes kept free in front
// for an ADTS header, so no packet costs an allocation.
//
// Threading: none; one thread at a time.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "AudioEncoder.h"
#include "CommByteBuffer.h"
#include "FfmpegUtil.h"

namespace av {

class CAudioEncoder : public AudioEncoder {
public:
    CAudioEncoder();
    ~CAudioEncoder() override;
    CAudioEncoder(const CAudioEncoder&) = delete;
    CAudioEncoder& operator=(const CAudioEncoder&) = delete;

    int openEncoder(int channels, int sampleRate, int codec, int bitrate) override;
    void closeEncoder() override;
    bool isEncoderOpen() override;
    int encode(const uint8_t* data, int size, int64_t pts, MPacket* out) override;
    void flush() override;
    const MFormat* getConfig() override;
    bool setOption(int key, int value) override;

    // At the end of a stream: encodes what the FIFO holds (padded with silence to a frame) and
    // what the codec still delays, handing out one packet per call; false when none is left.
    // Only opening again makes the encoder take input after that.
    bool drain(MPacket* out);

    // Samples the codec puts before the first input sample (AAC's priming); the first packet,
    // stamped 0, begins with them. 0 while closed.
    int primingSamples() const;

    // Samples per channel in one codec frame; 0 while closed.
    int frameSize() const { return m_frameSize; }

    // Room kept for the packets; a packet larger than this is dropped as an error.
    static constexpr unsigned kOutputRoom = 49152;

private:
    int openCodec();
    bool queueSamples(const uint8_t* data, int samples);
    bool encodeFromFifo();
    void receivePackets();
    bool fillOut(MPacket* out);

    // Encoded packets waiting for the caller, oldest first.
    struct Encoded {
        std::vector<uint8_t> bytes;
        int64_t pts_us = 0;
        int32_t duration_us = 0;
        int32_t flags = 0;
    };

    MFormat m_format{};
    std::string m_configText;  // the codec's extra data (AAC: AudioSpecificConfig)
    ffmpeg::AVCodecContextPtr m_codec;
    ffmpeg::SwrContextPtr m_resampler;
    ffmpeg::AVAudioFifoPtr m_fifo;
    ffmpeg::AVPacketPtr m_packet;
    int64_t m_samplesEncoded = 0;
    comn::ByteBuffer m_output;
    std::deque<Encoded> m_pending;
    bool m_adts = false;
    bool m_drained = false;  // the codec was told that the stream ended
    int m_frameSize = 0;
};

}  // namespace av
