#pragma once

#include <cstdint>

namespace av {

// What a decoder produces. The caller zeroes the record; each decoder writes only its own
// fields (video: the first four, audio: the last three).
struct FrameFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t framerate = 0;    // whole frames per second
    int32_t pixelFormat = 0;  // AVPixelFormat
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t sampleFormat = 0;  // AVSampleFormat
};

}  // namespace av
