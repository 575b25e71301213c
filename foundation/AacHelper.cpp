/*
 * Builds and recognises the 7-byte ADTS header. The values are spliced across byte borders, so
 * their ranges are checked before the first byte is written; a value too wide would spill into its
 * neighbours.
 */
#include "AacHelper.h"

namespace av {

namespace {

constexpr int kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                  16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Index of 16000 Hz, used for rates the table does not hold.
constexpr uint8_t kUnknownRateIndex = 8;

constexpr int kMaxProfile = 3;         // 2-bit field
constexpr int kMaxChannels = 7;        // 3-bit field
constexpr int kMaxFrameLength = 8191;  // 13-bit field

}  // namespace

uint8_t AacHelper::getSampleRateIndex(int rate) {
    for (uint8_t i = 0; i < 16; ++i) {
        if (kSampleRates[i] == rate) {
            return i;
        }
    }
    return kUnknownRateIndex;
}

bool AacHelper::makeAdtsHeader(int profile, int sampleRate, int channels, int frameLength,
                               uint8_t* out, unsigned outSize) {
    if (!out || outSize < kAdtsHeaderSize) {
        return false;
    }
    if (profile < 0 || profile > kMaxProfile || channels < 0 || channels > kMaxChannels ||
        frameLength < 0 || frameLength > kMaxFrameLength) {
        return false;
    }
    const unsigned idx = getSampleRateIndex(sampleRate);
    const unsigned len = static_cast<unsigned>(frameLength);
    const unsigned ch = static_cast<unsigned>(channels);
    out[0] = 0xFF;
    out[1] = 0xF1;
    // Profile 1, 44100 Hz (index 4) and 2 channels give 0x40 | 0x10 | 0 = 0x50. Only the top bit
    // of the channel count fits here.
    out[2] = static_cast<uint8_t>((static_cast<unsigned>(profile) << 6) | (idx << 2) | (ch >> 2));
    // The 13 length bits are split 2, 8 and 3 over three bytes: with 2 channels, a length of 300
    // gives 0x80, 0x25 and 0x9F.
    out[3] = static_cast<uint8_t>(((ch & 3) << 6) | (len >> 11));
    out[4] = static_cast<uint8_t>((len & 0x7FF) >> 3);
    out[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
    out[6] = 0xFC;
    return true;
}

bool AacHelper::isAdts(const uint8_t* data, unsigned size) {
    // The mask leaves the version, layer and CRC bits open, so 0xF1 and 0xF9 both match.
    return data && size >= kAdtsHeaderSize && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0;
}

}  // namespace av
