#pragma once

// Start codes, NAL headers and parameter sets of H.264 / H.265 Annex B streams and avcC
// records. Stateless; any thread. Every function reads only inside [data, data + size).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace av {

// The four-byte start code put before each parameter set of an assembled video property.
extern const uint8_t START_CODE[4];

// One NAL unit located in a buffer.
struct NaluRecord {
    const uint8_t* data = nullptr;  // first byte after the start code
    int32_t size = 0;               // bytes after the start code
    uint8_t type = 0;               // H.264 NAL type (low five bits of the first byte)
    int32_t startCodeLength = 0;    // 3, 4, or 0 when the unit has none
};

// size >= 4 and the data begins 00 00 01 or 00 00 00 01.
bool isStartCode(const uint8_t* data, unsigned size);

// Offset of the first start code at a position p with from <= p < size - 4 (a start code in
// the last four bytes is not found); -1 when there is none or size < 5.
int findStartCode(const uint8_t* data, unsigned size, unsigned from);

// Parses the start code (if any) and the first header byte. false for two leading zero bytes
// that do not form a start code, and when no header byte follows the start code. Without a
// start code rec.startCodeLength stays as it was.
bool parseNaluHeader(const uint8_t* data, unsigned size, NaluRecord& rec);

// SPS and PPS (without start codes) from Annex B data (SPS first, PPS second, 3- or 4-byte
// start codes) or from an avcC record (the last SPS and the last PPS). false for empty data,
// Annex B data with a single unit, or an avcC record whose counts or lengths run past the end.
bool splitParameterSets(const uint8_t* data, unsigned size, std::string& sps, std::string& pps);

// The bytes of a NAL unit without its emulation-prevention bytes (each 03 after two zero
// bytes): the RBSP that bit-level syntax is read from.
std::vector<uint8_t> removeEmulationPrevention(const uint8_t* data, size_t size);

// True when an SEI NAL unit's payload (after the NAL header) carries a recovery point
// message (payload type 6).
bool seiHasRecoveryPoint(const uint8_t* payload, unsigned size);

// NAL unit type of an H.265 header byte.
inline int hevcNalType(uint8_t headerByte) { return (headerByte & 0x7E) >> 1; }

}  // namespace av
