#pragma once

// Reads a written file back with libavformat (and decodes it with libavcodec) so the tests
// judge every output with FFmpeg itself.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace testsupport {

struct ProbedPacket {
    int64_t pts = AV_NOPTS_VALUE;  // stream time base
    int64_t dts = AV_NOPTS_VALUE;
    bool key = false;
    std::vector<uint8_t> data;
};

struct ProbedStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVRational timeBase{0, 1};
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    int extradataSize = 0;
    std::vector<ProbedPacket> packets;
    int decodedFrames = 0;
    int decodeErrors = 0;
    // The decoded frames' best-effort timestamps (stream time base), in the decoder's output order.
    std::vector<int64_t> decodedPts;
    // Audio: decoded samples before the first one above a tenth of full scale (-1: none).
    int64_t silentSamples = -1;
    int64_t samplesBeforeFrame = 0;

    // First timestamp in microseconds, or AV_NOPTS_VALUE without packets.
    int64_t firstPts_us() const;
};

struct ProbedFile {
    bool opened = false;
    std::string formatName;
    std::vector<ProbedStream> streams;

    const ProbedStream* find(AVMediaType type) const;
};

// Opens, reads every packet and, when `decode`, decodes every audio and video packet
// (errors counted per stream). A forced demuxer name may be given ("mpeg").
ProbedFile probeFile(const std::string& path, bool decode = true, const char* demuxer = nullptr);

}  // namespace testsupport

// The names the store's tests know them by.
namespace storetest {
using testsupport::ProbedFile;
using testsupport::ProbedPacket;
using testsupport::ProbedStream;
using testsupport::probeFile;
}  // namespace storetest
