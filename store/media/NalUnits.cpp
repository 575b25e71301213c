/*
 * Recognises Annex B start codes and, on top of that, locates units, extracts SPS and PPS and
 * searches SEI messages. startCodeLengthAt decides what counts as a start code, and the searching
 * and parsing functions build on its answer. seiHasRecoveryPoint first unescapes its input with
 * removeEmulationPrevention, then reads the message list number by number. No state is kept
 * between calls.
 */
#include "NalUnits.h"

#include <vector>

namespace av {

const uint8_t START_CODE[4] = {0, 0, 0, 1};

namespace {

// The SEI payload type of a recovery point message, in both H.264 and H.265.
constexpr unsigned kSeiRecoveryPoint = 6;

// SEI units worth unescaping are small; a longer one is scanned up to this length only.
constexpr unsigned kMaxSeiScan = 4096;

// The third byte is 1 in one form and 0 in the other, so the two tests cannot both match. 00 00 00
// 01 gives 4 at its first byte but 3 one byte later, so a forward scan meets the long form first.
unsigned startCodeLengthAt(const uint8_t* data, unsigned size)
{
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
    return 0;
}

// Reads one ff-coded SEI number (payload type or size); false past the end.
bool readSeiNumber(const std::vector<uint8_t>& rbsp, size_t& pos, unsigned& value)
{
    value = 0;
    // Each ff byte adds 255 and the first other byte ends the number: ff ff 05 gives 255 + 255 + 5
    // = 515.
    while (pos < rbsp.size() && rbsp[pos] == 0xFF) {
        value += 255;
        ++pos;
    }
    if (pos >= rbsp.size()) return false;
    value += rbsp[pos++];
    return true;
}

}  // namespace

bool isStartCode(const uint8_t* data, unsigned size)
{
    return data && size >= 4 && startCodeLengthAt(data, size) != 0;
}

int findStartCode(const uint8_t* data, unsigned size, unsigned from)
{
    // Besides rejecting short data, this keeps the unsigned size - 4 in the loop from wrapping.
    if (!data || size < 5) return -1;
    for (unsigned p = from; p < size - 4; ++p) {
        if (data[p] == 0 && isStartCode(data + p, size - p)) return int(p);
    }
    return -1;
}

bool parseNaluHeader(const uint8_t* data, unsigned size, NaluRecord& rec)
{
    if (!data || size == 0) return false;
    unsigned length = startCodeLengthAt(data, size);
    if (length != 0) {
        rec.startCodeLength = int32_t(length);
    } else if (size >= 2 && data[0] == 0 && data[1] == 0) {
        return false;
    }
    unsigned skip = length;
    // A lone 00 00 01 ends here, with size 3 and skip 3; rec.startCodeLength has already been
    // overwritten by then.
    if (size <= skip) return false;
    rec.data = data + skip;
    rec.size = int32_t(size - skip);
    rec.type = data[skip] & 0x1F;
    return true;
}

bool splitParameterSets(const uint8_t* data, unsigned size, std::string& sps, std::string& pps)
{
    if (!data || size == 0) return false;
    unsigned first = startCodeLengthAt(data, size);
    if (first != 0) {
        // For 00 00 00 01 67 aa bb 00 00 01 68 cc, first is 4 and next is 7, so the SPS is 67 aa
        // bb; ppsStart is 10 and the PPS is 68 cc.
        int next = findStartCode(data, size, first);
        if (next < 0) return false;
        sps.assign(reinterpret_cast<const char*>(data + first), size_t(next) - first);
        unsigned ppsStart = unsigned(next) + startCodeLengthAt(data + next, size - next);
        int end = findStartCode(data, size, ppsStart);
        unsigned ppsEnd = end < 0 ? size : unsigned(end);
        pps.assign(reinterpret_cast<const char*>(data + ppsStart), ppsEnd - ppsStart);
        return true;
    }

    // avcC: version, profile, compatibility, level, length size, then the SPS and PPS lists.
    size_t pos = 5;
    if (size < pos + 1) return false;
    // Only the low five bits hold the count, so e1 means one SPS. A count of 0 leaves the caller's
    // string as it was.
    unsigned spsCount = data[pos++] & 0x1F;
    for (unsigned i = 0; i < spsCount; ++i) {
        if (pos + 2 > size) return false;
        // Lengths are two bytes, high byte first: 00 1a is 26.
        size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (pos + length > size) return false;
        sps.assign(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
    }
    if (pos + 1 > size) return false;
    unsigned ppsCount = data[pos++];
    for (unsigned i = 0; i < ppsCount; ++i) {
        if (pos + 2 > size) return false;
        size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (pos + length > size) return false;
        pps.assign(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
    }
    return true;
}

std::vector<uint8_t> removeEmulationPrevention(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    unsigned zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            // Counting restarts after a dropped byte, so 00 00 03 03 loses only the first 03 and
            // becomes 00 00 03.
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(data[i]);
    }
    return rbsp;
}

bool seiHasRecoveryPoint(const uint8_t* payload, unsigned size)
{
    if (!payload) return false;
    if (size > kMaxSeiScan) size = kMaxSeiScan;
    // Sizes count the unescaped payload: drop emulation-prevention bytes first.
    const std::vector<uint8_t> rbsp = removeEmulationPrevention(payload, size);
    size_t pos = 0;
    // Each message: type, size, payload; the rbsp trailing bits (0x80) end the list.
    while (pos < rbsp.size() && rbsp[pos] != 0x80) {
        unsigned type = 0;
        unsigned length = 0;
        if (!readSeiNumber(rbsp, pos, type) || !readSeiNumber(rbsp, pos, length)) return false;
        // Answered before the length is checked, so a recovery point message cut off by the scan
        // limit still counts.
        if (type == kSeiRecoveryPoint) return true;
        // Written as a subtraction because pos is at most rbsp.size() here. With 05 02 aa bb 06
        // the first message is stepped over by its length 2 and the next type read is 6.
        if (length > rbsp.size() - pos) return false;
        pos += length;
    }
    return false;
}

}  // namespace av
