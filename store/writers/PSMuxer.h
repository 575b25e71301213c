#pragma once

// MPEG-2 program-stream muxer (ISO/IEC 13818-1) for one H.264/H.265 video stream (id 0xE1)
// and one audio stream (id 0xC1). Every mux call builds the complete bytes of one frame:
// a key frame gets a pack header, a system header and a stream map, and each of its NAL
// units travels in PES packets of its own; other frames are PES packets only. Audio that comes
// before any key frame (always so in an audio-only stream) gets the pack header, system header
// and map in front of it once, so a demuxer learns the audio codec. Timestamps are 90 kHz, written modulo 2^33.
//
// The pack header's six stuffing bytes carry the local date and time of writing; the clock
// that gives it can be replaced (tests pin it).
//
// Threading: none; one muxer per writer.

#include <cstdint>
#include <ctime>
#include <functional>

#include "CommByteBuffer.h"

namespace av {

class PSMuxer {
public:
    // Local broken-down time of "now".
    using LocalClock = std::function<std::tm()>;

    // Largest payload of one PES packet; its length field then stays below 65536.
    static constexpr int kMaxPesPayload = 65520;
    static constexpr uint8_t kVideoStreamId = 0xE1;
    static constexpr uint8_t kAudioStreamId = 0xC1;

    PSMuxer();
    virtual ~PSMuxer() = default;

    // Codecs are AVCodecIDs; false when both are below 1. Also rearms the headers for audio.
    bool init(int videoCodec, int audioCodec);
    void setClock(LocalClock clock) { m_clock = std::move(clock); }

    // false for null data or size below 1. The bytes stay valid until the next mux call.
    // dts90k: the decoding time, equal to pts90k for a stream without B-frames; a key frame's
    // pack header takes it as its clock reference.
    bool muxVideo(const uint8_t* data, int size, bool keyFrame, int64_t pts90k, int64_t dts90k,
                  const uint8_t** outData, int* outSize);
    // false unless an audio codec is set and data is given.
    bool muxAudio(const uint8_t* data, int size, int64_t pts90k, const uint8_t** outData,
                  int* outSize);

    // stream_type of a codec in the stream map; 0 for codecs without one.
    static uint8_t streamTypeOf(int codec);

private:
    void writePackHeader(int64_t scr90k);
    void writeSystemHeader();
    void writePsm();
    void writePes(uint8_t streamId, int payloadSize, int64_t pts90k, int64_t dts90k);
    void splitPes(uint8_t streamId, const uint8_t* data, int size, int64_t pts90k, int64_t dts90k);
    void appendBytes(const uint8_t* data, size_t size);

    comn::ByteBuffer m_buffer;
    int m_videoCodec = 0;
    int m_audioCodec = 0;
    bool m_headersWritten = false;  // pack header, system header and map of this file
    LocalClock m_clock;
};

}  // namespace av
