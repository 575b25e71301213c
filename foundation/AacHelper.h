#pragma once

// ADTS framing of raw AAC frames and the MPEG-4 sampling-frequency index.
// Stateless: every operation may run on any thread at once.

#include <cstdint>

namespace av {

class AacHelper {
public:
    virtual ~AacHelper() = default;

    // Length of an ADTS header without CRC.
    static constexpr unsigned kAdtsHeaderSize = 7;

    // Position of `rate` (Hz) in the MPEG-4 Audio sampling-frequency table (96000 ... 7350 at
    // 0..12, then three 0 entries): 0 gives 13; a rate not in the table gives 8 (16000 Hz).
    static uint8_t getSampleRateIndex(int rate);

    // Writes the 7-byte ADTS header (MPEG-4, no CRC, variable rate, one raw data block) for a
    // frame of `frameLength` bytes, header included, into `out`. `profile` uses FFmpeg's AAC
    // numbering (1 = LC). Answers false and writes nothing when `out` is null or smaller than
    // 7 bytes, or when a value does not fit its field: profile outside 0..3, channels outside
    // 0..7, frame length outside 0..8191.
    static bool makeAdtsHeader(int profile, int sampleRate, int channels, int frameLength,
                               uint8_t* out, unsigned outSize);

    // True when `data` holds at least 7 bytes and begins with the 12-bit ADTS sync word.
    static bool isAdts(const uint8_t* data, unsigned size);
};

}  // namespace av
