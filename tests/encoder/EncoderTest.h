#pragma once

// Shared helpers of the encoder tests: generated pictures, packet capture through the flat
// callback, Annex B parsing and decoding with FFmpeg's own H.264 and A-law decoders.

#include <cstdint>
#include <string>
#include <vector>

#include "FfmpegUtil.h"
#include "Tavrel.h"

namespace encodertest {

struct CapturedPacket {
    int handle = 0;
    int mediaIndex = 0;
    std::vector<uint8_t> data;
    int64_t pts = 0;
    int32_t duration = 0;
    int32_t flags = 0;
    bool key() const { return (flags & 1) != 0; }
};

// Packets delivered to a handle's callback; install with ME_SetPacketCallback(h, onPacket, this).
struct PacketLog {
    std::vector<CapturedPacket> packets;
    static void onPacket(int handle, const MPacket* packet, void* user);
    size_t totalBytes() const;
};

// A planar 4:2:0 picture whose content moves smoothly with index (no scene cuts).
ffmpeg::AVFramePtr smoothPicture(int width, int height, int index);
// A picture of one colour in the given format.
ffmpeg::AVFramePtr solidPicture(int width, int height, AVPixelFormat format, uint8_t y, uint8_t u,
                                uint8_t v);
// A record over the frame's planes.
MFrame recordOf(const AVFrame& frame, int64_t pts);

// NAL units of an Annex B stream, each without its start code.
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& annexB);
std::vector<uint8_t> bytesOf(const std::string& text);

// Every packet decoded in order; frames as the decoder gives them (flushed at the end).
std::vector<ffmpeg::AVFramePtr> decodeH264(const std::vector<CapturedPacket>& packets);
// A-law bytes decoded at the given shape; the decoded samples (interleaved s16).
std::vector<int16_t> decodeAlaw(const std::vector<uint8_t>& bytes, int sampleRate, int channels);

// Mean of a plane's visible samples.
double planeMean(const AVFrame& frame, int plane);

// The engine's H.264 settings.
ME_H264Params engineParams();

}  // namespace encodertest
