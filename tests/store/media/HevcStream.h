#pragma once

// A short H.265 stream from libx265 (through libavcodec) for the joiner and detector tests:
// Annex B access units with in-band parameter sets and two slices per picture. Empty when
// this FFmpeg has no libx265.

#include <vector>

#include "MediaFixtures.h"

namespace storetest {

std::vector<testsupport::EncodedPacket> encodeHevc(int frames, int keyInterval);

}  // namespace storetest
