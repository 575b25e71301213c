#pragma once

// The settings an encoder handle keeps and the description its encoders report. Plain values,
// no lock: each belongs to one handle and is used on the thread that configures or feeds it.

#include <string>

namespace av {

// Codec numbers of the handle's format (FFmpeg's in-memory numbering).
constexpr int kVideoCodecH264 = 27;       // AV_CODEC_ID_H264
constexpr int kAudioCodecAlaw = 65543;    // AV_CODEC_ID_PCM_ALAW

struct EncoderFormat {
    int videoCodec = 0;
    int width = 0;
    int height = 0;
    int fps = 0;          // 0: unknown
    int bitrate = 0;      // bit/s; 0 leaves rate control at the encoder's default
    int gop = 0;          // frames between key frames; 0 leaves it to the encoder
    int profile = 0;      // FFmpeg H.264 profile number (66, 77, 100)
    int audioCodec = 0;
    int channels = 0;
    int sampleRate = 0;
    int sampleBits = 0;
};

struct EncodedFormat {
    int codec = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
    int bitrate = 0;
    int profile = 0;
    int audioCodec = 0;
    int channels = 0;
    int sampleRate = 0;
    int sampleBits = 16;
    int frameSize = 1024;
    std::string videoProp;    // H.264: SPS and PPS, Annex B
    std::string audioConfig;
};

}  // namespace av
