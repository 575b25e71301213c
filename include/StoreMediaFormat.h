#pragma once

// The recording store's media description: the fields of av::MediaFormat with the video
// parameter sets and the audio decoder configuration held as byte strings.
//
// A plain value: no lock, no virtual functions. Whoever shares one between threads guards it.

#include <cstdint>
#include <string>

namespace av {

struct StoreMediaFormat {
    // Defaults of an empty recording: everything 0 but 16-bit samples and 1024-sample frames.
    static constexpr int32_t kDefaultSampleBits = 16;
    static constexpr int32_t kDefaultFrameSize = 1024;

    int32_t duration = 0;     // milliseconds, 0 when unknown
    int32_t codec = 0;        // video codec (AVCodecID), 0 = no video
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;    // frames per second
    int32_t bitrate = 0;      // video, bits per second
    int32_t profile = 0;      // video codec profile
    int32_t clockRate = 0;    // video timestamp ticks per second
    int32_t audioCodec = 0;   // audio codec (AVCodecID), 0 = no audio
    int32_t audioProfile = 0; // audio codec profile (FFmpeg numbering, 1 = AAC LC)
    int32_t channels = 0;
    int32_t sampleRate = 0;   // audio samples per second
    int32_t sampleBits = kDefaultSampleBits;
    int32_t frameSize = kDefaultFrameSize;
    int32_t audioBitrate = 0; // bits per second
    int32_t audioRate = 0;    // audio timestamp ticks per second

    std::string videoProp;    // video parameter sets (Annex B: each behind 00 00 00 01)
    std::string audioConfig;  // audio decoder configuration (AAC: AudioSpecificConfig)

    bool hasVideo() const { return codec != 0; }
    bool hasAudio() const { return audioCodec != 0; }

    // Back to the defaults above; both byte strings emptied.
    void reset() { *this = StoreMediaFormat(); }
};

}  // namespace av
