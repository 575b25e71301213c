/*
 * Walks the NAL units of an Annex B buffer, keeps the latest parameter sets it meets and reports
 * whether a key picture starts in the buffer. reset has to choose a codec first; input then picks
 * the walker for that codec, and both walkers cut units with parseNaluHeader and unitEnd. The
 * parameter sets and a waiting recovery point live in members, so a stream may also arrive one
 * unit per call. Once SPS and PPS are known, a pass ends by rebuilding the property through
 * joinProp.
 */
#include "H26xPropDetector.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "NalUnits.h"

namespace av {

namespace {

// H.264 NAL types.
constexpr int kH264SliceFirst = 1;  // non-IDR slice; 1-5 are slices or their partitions
constexpr int kH264Idr = 5;
constexpr int kH264Sei = 6;
constexpr int kH264Sps = 7;
constexpr int kH264Pps = 8;

// H.265 NAL types.
constexpr int kH265VclLast = 31;
constexpr int kH265IrapFirst = 16;
constexpr int kH265IrapLast = 21;
constexpr int kH265Vps = 32;
constexpr int kH265Sps = 33;
constexpr int kH265Pps = 34;
constexpr int kH265PrefixSei = 39;
constexpr unsigned kH265HeaderSize = 2;

// Bytes of [data + from, end of unit), where the unit ends at the next start code.
unsigned unitEnd(const uint8_t* data, unsigned size, unsigned from)
{
    int next = findStartCode(data, size, from);
    return next < 0 ? size : unsigned(next);
}

}  // namespace

bool H26xPropDetector::reset(int codec)
{
    if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return false;
    m_codec = codec;
    return true;
}

bool H26xPropDetector::input(const uint8_t* data, int size, bool& isKey, int& nalType)
{
    // The walkers rely on this check: parseNaluHeader also accepts data without a start code, so a
    // bare unit would otherwise be examined as well.
    if (!data || size < 1 || !isStartCode(data, unsigned(size))) return false;
    if (m_codec == AV_CODEC_ID_H264) return inputH264(data, unsigned(size), isKey, nalType);
    if (m_codec == AV_CODEC_ID_HEVC) return inputH265(data, unsigned(size), isKey, nalType);
    return false;
}

bool H26xPropDetector::inputH264(const uint8_t* data, unsigned size, bool& isKey, int& nalType)
{
    unsigned pos = 0;
    while (pos < size) {
        NaluRecord rec;
        if (!parseNaluHeader(data + pos, size - pos, rec)) break;
        // The search for the unit's end starts behind its own start code, or that code would be
        // found again. For 00 00 00 01 67 at pos 0, headerPos is 4.
        unsigned headerPos = pos + unsigned(rec.startCodeLength);
        unsigned end = unitEnd(data, size, headerPos);
        nalType = rec.type;
        const uint8_t* unit = data + headerPos;
        unsigned unitSize = end - headerPos;
        if (rec.type == kH264Sps) {
            m_sps.assign(reinterpret_cast<const char*>(unit), unitSize);
        } else if (rec.type == kH264Pps) {
            m_pps.assign(reinterpret_cast<const char*>(unit), unitSize);
        } else if (rec.type == kH264Sei) {
            // Type 6 means a nonzero header byte, so no start code begins at headerPos; unitSize
            // is at least 1 and the subtraction cannot wrap.
            m_recoveryPoint = m_recoveryPoint || seiHasRecoveryPoint(unit + 1, unitSize - 1);
        } else if (rec.type >= kH264SliceFirst && rec.type <= kH264Idr) {
            if (rec.type == kH264Idr || m_recoveryPoint) isKey = true;
            // The first slice uses up the recovery point; left set, it would make the next picture
            // count as key too.
            m_recoveryPoint = false;
            break;  // the first picture ends the pass
        }
        if (end >= size) break;
        pos = end;
    }
    if (m_sps.empty() || m_pps.empty()) return false;
    joinProp();
    return true;
}

bool H26xPropDetector::inputH265(const uint8_t* data, unsigned size, bool& isKey, int& nalType)
{
    bool recoveryPoint = false;  // for every slice of the picture in this input
    unsigned pos = 0;
    while (pos < size) {
        NaluRecord rec;
        if (!parseNaluHeader(data + pos, size - pos, rec)) break;
        unsigned headerPos = pos + unsigned(rec.startCodeLength);
        unsigned end = unitEnd(data, size, headerPos);
        const uint8_t* unit = data + headerPos;
        unsigned unitSize = end - headerPos;
        int type = hevcNalType(unit[0]);
        nalType = type;
        const char* bytes = reinterpret_cast<const char*>(unit);
        if (type == kH265Vps) {
            m_vps.assign(bytes, unitSize);
        } else if (type == kH265Sps) {
            m_sps.assign(bytes, unitSize);
        } else if (type == kH265Pps) {
            // Requires payload behind the two-byte header, which also keeps the unsigned
            // subtraction below from wrapping.
            m_pps.assign(bytes, unitSize);
        } else if (type == kH265PrefixSei && unitSize > kH265HeaderSize) {
            m_recoveryPoint = m_recoveryPoint || seiHasRecoveryPoint(unit + kH265HeaderSize,
                                                                     unitSize - kH265HeaderSize);
        } else if (type <= kH265VclLast) {
            // The member moves into the local flag, which covers the remaining slices of this
            // input while the next call starts without it.
            recoveryPoint = recoveryPoint || m_recoveryPoint;
            m_recoveryPoint = false;
            if ((type >= kH265IrapFirst && type <= kH265IrapLast) || recoveryPoint) isKey = true;
        }
        if (end >= size) break;
        pos = end;
    }
    if (m_sps.empty() || m_pps.empty()) return false;
    joinProp();
    return true;
}

void H26xPropDetector::joinProp()
{
    // The length is passed because START_CODE begins with a zero byte; read as a C string it would
    // come out empty.
    const std::string startCode(reinterpret_cast<const char*>(START_CODE), sizeof(START_CODE));
    m_prop.clear();
    if (m_codec == AV_CODEC_ID_HEVC) m_prop += startCode + m_vps;
    m_prop += startCode + m_sps + startCode + m_pps;
}

}  // namespace av
