#pragma once

// Shared by the tests of the stream source and the packet-file source: little-endian byte
// building, a copy of a packet handed out, a decoder sink that counts what comes out, a
// generated media (H.264 and A-law, interleaved by decoding time as a server sends it or a
// recorder writes it), and a suite that starts the engine for player tests.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MediaDecoder.h"
#include "PlayerTest.h"

namespace sourcetest {

// Appends the low `bytes` bytes of `value`, least significant first.
void putLE(std::string& out, uint64_t value, int bytes);

// What a source's read answered, and the packet's fields when it answered 0.
struct ReadResult {
    int rc = 0;
    int stream = -1;
    int flags = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    std::string payload;
};

// Takes the fields of a packet a source handed out; its data must be reference-counted.
void copyPacket(const AVPacket& packet, ReadResult& r);

// Counts decoded pictures and audio samples.
class CountingSink : public av::MediaDecoderSink {
public:
    void onDecodeFrame(std::shared_ptr<AVFrame> frame) override;
    // Waits (generously) until at least `count` pictures came.
    bool waitForPictures(size_t count);
    size_t samples();
    int width();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t pictures_ = 0;
    size_t samples_ = 0;
    int width_ = 0;
};

struct GeneratedPacket {
    int stream;  // 0 video, 1 audio
    bool key;  // video key frames only
    int64_t dts_us;
    int32_t duration_us;
    std::string data;
};

// 320x240 H.264 at 25 fps with a key frame every 10th picture, and 8 kHz mono A-law.
struct GeneratedMedia {
    std::string formatJson;  // legacy codec numbers, the parameter sets as "videoProp"
    size_t videoPropSize = 0;
    std::vector<GeneratedPacket> packets;  // both streams, by decoding time
    size_t videoCount = 0;
    size_t audioSamples = 0;
};

// Fails the calling test (non-fatally, checked with ASSERT_NO_FATAL_FAILURE) when the
// fixtures cannot encode.
void generateMedia(double seconds, GeneratedMedia& media);

// Starts the engine once for the suite's player tests.
using EngineSuite = playertest::EngineSuite;

}  // namespace sourcetest
