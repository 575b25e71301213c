/*
 * Reads the picture size from an H.264 or H.265 SPS and checks the parameter sets of a joined
 * video property. checkParameterSets walks the units and calls readSpsSize for an SPS; that strips
 * the NAL header and the emulation-prevention bytes and runs a BitReader through the fields in
 * bitstream order. Fields of no interest must still be read, since their lengths vary and the next
 * field begins where they end. Errors collect in the reader's failed state, so several fields are
 * read before it is tested.
 */
#include "ParameterSets.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "NalUnits.h"

namespace av {

namespace {

constexpr int kH264Sps = 7;
constexpr int kH265Sps = 33;
constexpr size_t kH264HeaderSize = 1;
constexpr size_t kH265HeaderSize = 2;

// Limits of the two standards that the size depends on.
constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxHevcSpsId = 15;
constexpr uint32_t kMaxChromaFormat = 3;
constexpr uint32_t kMaxBitDepthMinus8 = 8;
constexpr uint32_t kMaxLog2Minus4 = 12;
constexpr uint32_t kMaxPocCycle = 255;
// The field has three bits and could hold 7, which is refused; the flag arrays indexed by
// sub-layer rely on this limit.
constexpr uint32_t kMaxHevcSubLayersMinus1 = 6;
constexpr uint32_t kMaxHevcDpbSize = 16;
constexpr uint32_t kMaxHevcShortTermRefSets = 64;
constexpr uint32_t kMaxHevcLongTermRefs = 32;
constexpr uint32_t kMaxHevcAbsDeltaRps = (1u << 15) - 1;
constexpr int kH265Vps = 32;

// Bits of an RBSP, most significant first. Reading past the end sets failed and answers 0.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    bool failed() const { return m_failed; }

    // Counts above 32, as in skip(88), only push the older bits out of value, which does not
    // matter when the result is dropped. Past the end m_pos stays put, so later reads fail as
    // well.
    uint32_t bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_bytes.size() * 8) {
                m_failed = true;
                return 0;
            }
            // Position 10 is byte 1 shifted right by 5, the third bit from the top.
            value = value << 1 | ((m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return value;
    }
    bool flag() { return bits(1) != 0; }
    // Goes through bits so that skipping past the end also fails the reader.
    void skip(int count) { bits(count); }

    // Exp-Golomb; more than 31 leading zeros is no valid code.
    uint32_t ue()
    {
        int zeros = 0;
        // bits also answers 0 past the end, so without the failed test the loop would go on
        // counting zeros that are not there.
        while (!m_failed && bits(1) == 0) {
            if (++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        if (m_failed)
            return 0;
        // The code 00101 has two zeros, then the 1, then the bits 01: 4 - 1 + 1 = 4. With the
        // maximum of 31 zeros the result is at most 2^32 - 2 and still fits.
        return zeros == 0 ? 0 : uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }
    int32_t se()
    {
        const uint32_t code = ue();
        // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
        return code & 1 ? int32_t((code + 1) / 2) : -int32_t(code / 2);
    }
    // An ue() that must not exceed max; a larger value fails the reader.
    uint32_t ueAtMost(uint32_t max)
    {
        const uint32_t value = ue();
        if (value > max)
            m_failed = true;
        // The oversized value is still returned, so a caller must test failed() before using it as
        // a count or an index.
        return value;
    }

private:
    // Held by reference: the vector must outlive the reader, as the named rbsp vectors of the
    // callers do.
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

// The cropping window, when the flag before it is set, in luma samples: left and right
// offsets times unitX, top and bottom times unitY.
void readCropWindow(BitReader& in, int64_t unitX, int64_t unitY, int64_t& cropX, int64_t& cropY)
{
    // Without the window both crops keep the caller's value, which is 0 in both size readers.
    if (!in.flag())
        return;
    // The offsets are held in 64 bits so that neither the sums nor the products overflow for large
    // coded values.
    const int64_t left = in.ue();
    const int64_t right = in.ue();
    const int64_t top = in.ue();
    const int64_t bottom = in.ue();
    cropX = unitX * (left + right);
    cropY = unitY * (top + bottom);
}

bool sizeIsValid(int64_t width, int64_t height)
{
    // Also catches a crop larger than the picture, which makes the side zero or negative. Callers
    // narrow to int only after this check.
    return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

void skipH264ScalingList(BitReader& in, int count)
{
    int32_t last = 8;
    int32_t next = 8;
    for (int j = 0; j < count && !in.failed(); ++j) {
        // Once next is 0 the rest of the list repeats last and no more deltas are sent; reading on
        // would eat the following fields. With last 8, a delta of -8 gives 256 % 256 = 0.
        if (next != 0)
            next = (last + in.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool readH264Size(BitReader& in, int& width, int& height)
{
    const uint32_t profile = in.bits(8);
    in.skip(16);  // constraint flags, level
    in.ueAtMost(kMaxSpsId);
    // Only the profiles listed below send the chroma format; for the others it is 4:2:0, value 1.
    uint32_t chroma = 1;
    bool separatePlanes = false;
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = in.ueAtMost(kMaxChromaFormat);
        if (chroma == 3)
            separatePlanes = in.flag();
        in.ueAtMost(kMaxBitDepthMinus8);
        in.ueAtMost(kMaxBitDepthMinus8);
        in.skip(1);  // qpprime_y_zero_transform_bypass
        if (in.flag()) {
            // The first six lists are 4x4 with 16 entries and the rest 8x8 with 64; 4:4:4 has six
            // of the larger ones instead of two.
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists && !in.failed(); ++i) {
                if (in.flag())
                    skipH264ScalingList(in, i < 6 ? 16 : 64);
            }
        }
        break;
    default:
        break;
    }
    in.ueAtMost(kMaxLog2Minus4);  // log2_max_frame_num_minus4
    const uint32_t pocType = in.ueAtMost(2);
    // Type 2 sends no further fields, so neither branch applies to it.
    if (pocType == 0) {
        in.ueAtMost(kMaxLog2Minus4);
    } else if (pocType == 1) {
        in.skip(1);
        in.se();
        in.se();
        const uint32_t cycle = in.ueAtMost(kMaxPocCycle);
        for (uint32_t i = 0; i < cycle && !in.failed(); ++i)
            in.se();
    }
    in.ue();      // max_num_ref_frames
    in.skip(1);   // gaps_in_frame_num_value_allowed
    const int64_t widthMbs = int64_t(in.ue()) + 1;
    const int64_t heightMapUnits = int64_t(in.ue()) + 1;
    const bool frameMbsOnly = in.flag();
    if (!frameMbsOnly)
        in.skip(1);  // mb_adaptive_frame_field
    in.skip(1);      // direct_8x8_inference
    // Separately coded planes are cropped like monochrome, in units of one luma sample.
    const int64_t arrayType = separatePlanes ? 0 : chroma;
    int64_t cropX = 0;
    int64_t cropY = 0;
    // Offsets count chroma samples, so 4:2:0 doubles both directions and 4:2:2 only the horizontal
    // one. Streams that allow field coding double the vertical unit once more.
    readCropWindow(in, arrayType == 1 || arrayType == 2 ? 2 : 1, (arrayType == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2),
                   cropX, cropY);
    if (in.failed())
        return false;
    const int64_t w = widthMbs * 16 - cropX;
    // Without frameMbsOnly a map unit covers two macroblock rows. For 1080 lines, 68 units give
    // 1088, and a bottom offset of 4 in units of 2 takes off 8.
    const int64_t h = (frameMbsOnly ? 1 : 2) * heightMapUnits * 16 - cropY;
    if (!sizeIsValid(w, h))
        return false;
    width = int(w);
    height = int(h);
    return true;
}

void skipHevcProfileTierLevel(BitReader& in, uint32_t subLayersMinus1)
{
    in.skip(88);  // general profile space, tier, profile, compatibility and constraint flags
    in.skip(8);   // general level
    bool profilePresent[8] = {};
    // The flags of all sub-layers come before the data of the first one, so they have to be
    // remembered.
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayersMinus1; ++i) {
        profilePresent[i] = in.flag();
        levelPresent[i] = in.flag();
    }
    if (subLayersMinus1 > 0) {
        // Padding fills the flag pairs up to eight: with subLayersMinus1 at 2, two pairs are read
        // above and six are skipped here.
        for (uint32_t i = subLayersMinus1; i < 8; ++i)
            in.skip(2);
    }
    for (uint32_t i = 0; i < subLayersMinus1; ++i) {
        if (profilePresent[i])
            in.skip(88);
        if (levelPresent[i])
            in.skip(8);
    }
}

void skipHevcScalingListData(BitReader& in)
{
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has only matrices 0 and 3, hence the step of 3 and the division in the
        // delta's limit, which keeps a reference from pointing before the first matrix.
        for (int matrixId = 0; matrixId < 6 && !in.failed(); matrixId += sizeId == 3 ? 3 : 1) {
            if (!in.flag()) {
                in.ueAtMost(uint32_t(matrixId / (sizeId == 3 ? 3 : 1)));  // pred_matrix_id_delta
                continue;
            }
            // Gives 16 for the smallest size and 64 for the others; larger matrices send 64 values
            // and a separate dc coefficient.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1)
                in.se();  // dc coefficient
            for (int k = 0; k < coefficients && !in.failed(); ++k)
                in.se();
        }
    }
}

// The short-term reference picture sets of an SPS; false when one is out of range.
bool skipHevcShortTermRefSets(BitReader& in, uint32_t count)
{
    // Number of pictures in each set read so far; a predicted set needs the count of the one
    // before it.
    uint32_t deltaPocs[kMaxHevcShortTermRefSets] = {};
    for (uint32_t i = 0; i < count && !in.failed(); ++i) {
        if (i != 0 && in.flag()) {  // predicted from the set before
            in.skip(1);
            in.ueAtMost(kMaxHevcAbsDeltaRps);
            uint32_t used = 0;
            // One entry more than the previous set has pictures: after a set of 3, four entries
            // follow.
            for (uint32_t j = 0; j <= deltaPocs[i - 1] && !in.failed(); ++j) {
                // The second flag is sent only when the first is 0, which the short circuit
                // reproduces. An entry with both flags 0 is not part of the new set.
                if (in.flag() || in.flag())
                    ++used;
            }
            deltaPocs[i] = used;
        } else {
            const uint32_t negative = in.ueAtMost(kMaxHevcDpbSize);
            const uint32_t positive = in.ueAtMost(kMaxHevcDpbSize);
            // Each count may reach 16 alone, but the sum is limited too: 9 + 8 is refused.
            if (negative + positive > kMaxHevcDpbSize)
                return false;
            for (uint32_t j = 0; j < negative + positive && !in.failed(); ++j) {
                in.ueAtMost(kMaxHevcAbsDeltaRps);
                in.skip(1);
            }
            deltaPocs[i] = negative + positive;
        }
    }
    return !in.failed();
}

// The rest of an SPS after the size, up to its VUI: every field whose count drives a loop in a
// parser after ours, so that none of them can run past the end of the unit.
bool skipHevcSpsTail(BitReader& in, uint32_t subLayersMinus1, uint32_t log2PocLsb)
{
    const bool orderingForEachLayer = in.flag();
    // When the values are sent once for all layers, the loop starts at the last index and runs a
    // single time; otherwise subLayersMinus1 of 2 gives three rounds.
    for (uint32_t i = orderingForEachLayer ? 0 : subLayersMinus1; i <= subLayersMinus1 && !in.failed(); ++i) {
        in.ueAtMost(kMaxHevcDpbSize - 1);
        in.ueAtMost(kMaxHevcDpbSize - 1);
        in.ue();
    }
    in.ueAtMost(3);  // log2_min_luma_coding_block_size_minus3
    in.ueAtMost(3);  // log2_diff_max_min_luma_coding_block_size
    in.ueAtMost(3);  // log2_min_luma_transform_block_size_minus2
    in.ueAtMost(3);  // log2_diff_max_min_luma_transform_block_size
    in.ueAtMost(4);  // max_transform_hierarchy_depth_inter
    in.ueAtMost(4);  // max_transform_hierarchy_depth_intra
    // The second flag exists only when the first is set, so the order and the short circuit both
    // matter.
    if (in.flag() && in.flag())  // scaling lists enabled, and sent in the SPS
        skipHevcScalingListData(in);
    in.skip(2);  // amp, sample adaptive offset
    if (in.flag()) {  // pcm
        in.skip(8);
        in.ue();
        in.ue();
        in.skip(1);
    }
    // A count above 64 has already failed the reader, so the loop in the callee does not start and
    // its array of 64 is not overrun.
    if (in.failed() || !skipHevcShortTermRefSets(in, in.ueAtMost(kMaxHevcShortTermRefSets)))
        return false;
    if (in.flag()) {  // long-term reference pictures
        const uint32_t count = in.ueAtMost(kMaxHevcLongTermRefs);
        for (uint32_t i = 0; i < count && !in.failed(); ++i)
            in.skip(int(log2PocLsb) + 1);
    }
    in.skip(3);  // temporal mvp, strong intra smoothing, vui present
    return !in.failed();
}

bool readHevcSize(BitReader& in, int& width, int& height)
{
    in.skip(4);  // sps_video_parameter_set_id
    const uint32_t subLayersMinus1 = in.bits(3);
    if (subLayersMinus1 > kMaxHevcSubLayersMinus1)
        return false;
    in.skip(1);  // temporal_id_nesting
    skipHevcProfileTierLevel(in, subLayersMinus1);
    in.ueAtMost(kMaxHevcSpsId);
    const uint32_t chroma = in.ueAtMost(kMaxChromaFormat);
    if (chroma == 3)
        in.skip(1);  // separate_colour_plane
    const int64_t codedWidth = in.ue();
    const int64_t codedHeight = in.ue();
    int64_t cropX = 0;
    int64_t cropY = 0;
    // The window is counted in chroma samples: for 4:2:0, a coded height of 1088 with a bottom
    // offset of 4 becomes 1080.
    readCropWindow(in, chroma == 1 || chroma == 2 ? 2 : 1, chroma == 1 ? 2 : 1, cropX, cropY);
    in.ueAtMost(kMaxBitDepthMinus8);
    in.ueAtMost(kMaxBitDepthMinus8);
    const uint32_t log2PocLsb = in.ueAtMost(kMaxLog2Minus4) + 4;
    // The tail is read last because it continues at the reader's current bit and needs log2PocLsb;
    // the failed test before it keeps a bad value from being used.
    if (in.failed() || !sizeIsValid(codedWidth, codedHeight) || !skipHevcSpsTail(in, subLayersMinus1, log2PocLsb))
        return false;
    const int64_t w = codedWidth - cropX;
    const int64_t h = codedHeight - cropY;
    if (!sizeIsValid(w, h))
        return false;
    width = int(w);
    height = int(h);
    return true;
}

}  // namespace

// Expects a single unit without its start code. width and height are written only on success.
bool readSpsSize(int codec, const uint8_t* nal, size_t size, int& width, int& height)
{
    if (!nal)
        return false;
    if (codec == AV_CODEC_ID_H264) {
        // The size is tested first, so nal[0] is read only when a header and at least one payload
        // byte exist.
        if (size <= kH264HeaderSize || (nal[0] & 0x1F) != kH264Sps)
            return false;
        const std::vector<uint8_t> rbsp = removeEmulationPrevention(nal + kH264HeaderSize, size - kH264HeaderSize);
        BitReader in(rbsp);
        return readH264Size(in, width, height);
    }
    if (codec == AV_CODEC_ID_HEVC) {
        if (size <= kH265HeaderSize || hevcNalType(nal[0]) != kH265Sps)
            return false;
        const std::vector<uint8_t> rbsp = removeEmulationPrevention(nal + kH265HeaderSize, size - kH265HeaderSize);
        BitReader in(rbsp);
        return readHevcSize(in, width, height);
    }
    return false;
}

bool checkParameterSets(int codec, const std::string& prop, std::string& why)
{
    const uint8_t* data = reinterpret_cast<const uint8_t*>(prop.data());
    const unsigned size = unsigned(prop.size());
    bool spsFound = false;
    unsigned pos = 0;
    while (pos < size) {
        NaluRecord rec;
        // Bytes that do not begin with a start code end the walk; what was found before them still
        // counts.
        if (!parseNaluHeader(data + pos, size - pos, rec) || rec.startCodeLength == 0)
            break;
        const unsigned unitStart = pos + unsigned(rec.startCodeLength);
        const int next = findStartCode(data, size, unitStart);
        const unsigned end = next < 0 ? size : unsigned(next);
        const uint8_t* unit = data + unitStart;
        const size_t unitSize = end - unitStart;
        const bool hevc = codec == AV_CODEC_ID_HEVC;
        // Two start codes in a row give an empty unit, where unit[0] would already belong to the
        // next code; -1 matches no type.
        const int type = unitSize == 0 ? -1 : hevc ? hevcNalType(unit[0]) : (unit[0] & 0x1F);
        if (type == (hevc ? kH265Sps : kH264Sps)) {
            int width = 0;
            int height = 0;
            // One SPS without a valid size fails the whole property, even when an earlier one was
            // good.
            if (!readSpsSize(codec, unit, unitSize, width, height)) {
                why = "the sequence parameter set gives no valid picture size";
                return false;
            }
            spsFound = true;
        } else if (hevc && type == kH265Vps) {
            // The clamp handles a unit shorter than its two-byte header: the RBSP is then empty
            // and the reader fails below, instead of the length wrapping.
            const std::vector<uint8_t> rbsp = removeEmulationPrevention(unit + std::min(unitSize, kH265HeaderSize),
                                                       unitSize - std::min(unitSize, kH265HeaderSize));
            BitReader in(rbsp);
            in.skip(12);  // id, base layer flags, max layers
            if (in.bits(3) > kMaxHevcSubLayersMinus1 || in.failed()) {
                why = "the video parameter set is malformed";
                return false;
            }
        }
        if (next < 0)
            break;
        pos = end;
    }
    // Only the SPS is required here; the absence of a VPS or PPS is not reported.
    if (!spsFound)
        why = "no sequence parameter set";
    return spsFound;
}

}  // namespace av
