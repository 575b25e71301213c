#pragma once

// A short H.265 stream from libx265 (through libavcodec) for the joiner and detector tests:
// Annex B access units with in-band parameter sets and two slices per picture. Empty when
// this FFmpeg has no libx265.

#include <cstdint>
#include <vector>

#include "MediaFixtures.h"

namespace storetest {

std::vector<testsupport::EncodedPacket> encodeHevc(int frames, int keyInterval);

// One H.265 access unit written by hand (VPS, SPS, PPS and an IDR slice whose data is filler),
// for parameter sets no encoder would make.
struct HandMadeHevc {
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t vpsSubLayersMinus1 = 0;
    // The SPS ends where its short-term reference picture sets should begin.
    bool truncateAtRefSets = false;
};
std::vector<uint8_t> handMadeHevcAccessUnit(const HandMadeHevc& spec);

}  // namespace storetest
