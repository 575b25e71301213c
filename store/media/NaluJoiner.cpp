/*
 * Gathers NAL units in one of two buffers until the next access unit begins, then hands the
 * gathered picture out. join cuts its input at the start codes and passes each piece to addUnit,
 * which delivers the held picture if the piece begins a new access unit and then appends the
 * piece. m_holdsPicture, m_picture and m_pendingFlags describe the current group; deliver switches
 * buffers and begins a new one. The base class passes units through, while the H.264 and H.265
 * classes supply the rules by type. The last picture stays held until flush.
 */
#include "NaluJoiner.h"

#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "NalUnits.h"
#include "PictureParts.h"

namespace av {

namespace {

// H.264 NAL types.
constexpr int kH264Slice = 1;
constexpr int kH264PartitionA = 2;
constexpr int kH264Idr = 5;
constexpr int kH264Sei = 6;
constexpr int kH264Aud = 9;
constexpr int kH264Prefix = 14;       // prefix NAL unit (SVC)
constexpr int kH264SubsetSps = 15;
constexpr int kH264ReservedLast = 18; // 16-18 reserved: start an access unit

// H.265 NAL types.
constexpr int kH265VclLast = 31;
constexpr int kH265Vps = 32;
constexpr int kH265Aud = 35;
constexpr int kH265PrefixSei = 39;
constexpr int kH265ReservedFirst = 41;  // 41-44 reserved, 48-55 unspecified: start an AU
constexpr int kH265ReservedLast = 44;
constexpr int kH265UnspecFirst = 48;
constexpr int kH265UnspecLast = 55;

constexpr int32_t kKeyFlag = 1;  // bit 0 of MPacket::flags

}  // namespace

// m_current points into this object's own array; a copied pointer would still refer to the buffers
// of the source object.
NaluJoiner::NaluJoiner() : m_current(&m_buffers[0])
{
    m_buffers[0].ensure(kInitialRoom);
    m_buffers[1].ensure(kInitialRoom);
}

NaluJoiner* NaluJoiner::create(int codec)
{
    if (codec == AV_CODEC_ID_H264) return new H264NaluJoiner();
    if (codec == AV_CODEC_ID_HEVC) return new H265NaluJoiner();
    return new NaluJoiner();
}

bool NaluJoiner::isAccessUnitStart(int, const uint8_t*, unsigned) const
{
    return true;
}

bool NaluJoiner::groupsUnits() const
{
    return false;
}

bool NaluJoiner::isPicture(int) const
{
    return false;
}

int NaluJoiner::unitType(const uint8_t* unit) const
{
    return unit[0] & 0x1F;
}

bool NaluJoiner::passThrough(const MPacket* nal, MPacket* out)
{
    *out = *nal;
    return true;
}

void NaluJoiner::append(const uint8_t* data, int size)
{
    if (!data || size <= 0) return;
    // Taken before resize changes the size: it is the offset at which the new bytes go. A unit for
    // which resize fails is left out.
    unsigned used = m_current->size();
    if (!m_current->resize(used + unsigned(size))) return;
    std::memcpy(m_current->data() + used, data, size_t(size));
}

void NaluJoiner::deliver(MPacket* out)
{
    // The caller's own reserved value survives the overwrite by the held picture's metadata.
    int32_t reserved = out->reserved;
    *out = m_picture;
    out->reserved = reserved;
    out->data = m_current->data();
    out->size = int32_t(m_current->size());
    // The buffer just handed out is not written again until the next delivery switches back to it
    // and clears it.
    m_current = m_current == &m_buffers[0] ? &m_buffers[1] : &m_buffers[0];
    m_current->clear();
    m_holdsPicture = false;
    m_pendingFlags = 0;
}

bool NaluJoiner::join(const MPacket* nal, int nalType, MPacket* out)
{
    if (!nal || !out) return false;
    // Without pictures to group (other codecs) every unit is its own packet.
    if (!groupsUnits()) return passThrough(nal, out);
    if (!nal->data || nal->size <= 0) return false;

    // One input may hold several units (cameras often hand over a whole access unit, AUD
    // first): each unit is judged on its own, or a group that begins with an AUD or a
    // parameter set would never see its picture start.
    const uint8_t* data = nal->data;
    const unsigned size = unsigned(nal->size);
    bool delivered = false;
    unsigned pos = 0;
    for (;;) {
        // A four-byte start code at pos contains a three-byte one at pos + 1, so a search from
        // there would split the code itself; pos + 3 is past both.
        int next = findStartCode(data, size, pos + 3);
        unsigned end = next < 0 ? size : unsigned(next);
        if (addUnit(data + pos, end - pos, nalType, *nal, !delivered, out)) delivered = true;
        if (next < 0) break;
        pos = end;
    }
    return delivered;
}

bool NaluJoiner::addUnit(const uint8_t* data, unsigned size, int nalType, const MPacket& input,
                         bool mayDeliver, MPacket* out)
{
    const uint8_t* unit = nullptr;
    unsigned unitSize = 0;
    int type = nalType;
    NaluRecord rec;
    // Without a start code, unit stays null and the caller's nalType decides.
    if (parseNaluHeader(data, size, rec) && rec.startCodeLength > 0) {
        unit = rec.data;
        unitSize = unsigned(rec.size);
        type = unitType(unit);
    }

    // A second picture in the same input stays with the first: only one packet goes out
    // per call.
    bool delivered = false;
    // Delivery has to come before append, or the first unit of the new access unit would leave
    // with the old picture.
    if (mayDeliver && m_holdsPicture && isAccessUnitStart(type, unit, unitSize)) {
        deliver(out);
        delivered = true;
    }
    append(data, int(size));
    if (isPicture(type)) {
        if (!m_holdsPicture) {
            // The first slice supplies the packet's metadata, and key bits seen earlier are added:
            // an SPS input flagged key followed by an unflagged slice still gives a key packet.
            m_picture = input;
            m_picture.flags |= m_pendingFlags;
            m_holdsPicture = true;
        } else {
            m_picture.flags |= input.flags & kKeyFlag;
        }
    } else if (m_holdsPicture) {
        m_picture.flags |= input.flags & kKeyFlag;
    } else {
        m_pendingFlags |= input.flags & kKeyFlag;
    }
    return delivered;
}

bool NaluJoiner::flush(MPacket* out)
{
    if (!out || !m_holdsPicture) {
        // Parameter sets or SEI gathered without a picture are discarded, so they do not run into
        // whatever is joined next.
        m_current->clear();
        m_pendingFlags = 0;
        return false;
    }
    deliver(out);
    return true;
}

bool H264NaluJoiner::groupsUnits() const
{
    return true;
}

bool H264NaluJoiner::isPicture(int nalType) const
{
    return nalType >= kH264Slice && nalType <= kH264Idr;
}

// Types 3 and 4, the later slice partitions, count as picture but do not start an access unit.
// Types 10 to 13 fall between the ranges below and stay with the held picture.
bool H264NaluJoiner::isAccessUnitStart(int nalType, const uint8_t* unit, unsigned size) const
{
    if (nalType == kH264Slice || nalType == kH264PartitionA || nalType == kH264Idr) {
        // A slice whose bytes are unknown is taken as the start of a new picture; otherwise
        // slicePosition decides, so further slices of the held picture join it.
        return !unit || slicePosition(AV_CODEC_ID_H264, unit, size) == 1;
    }
    if (nalType >= kH264Sei && nalType <= kH264Aud) return true;  // SEI, SPS, PPS, AUD
    return nalType >= kH264Prefix && nalType <= kH264ReservedLast;
}

bool H265NaluJoiner::groupsUnits() const
{
    return true;
}

bool H265NaluJoiner::isPicture(int nalType) const
{
    return nalType >= 0 && nalType <= kH265VclLast;
}

bool H265NaluJoiner::isAccessUnitStart(int nalType, const uint8_t* unit, unsigned size) const
{
    if (nalType >= 0 && nalType <= kH265VclLast) {
        return !unit || slicePosition(AV_CODEC_ID_HEVC, unit, size) == 1;
    }
    // Types 36 to 38 and 40, such as end of sequence and suffix SEI, are in none of these ranges
    // and stay with the picture before them.
    if (nalType >= kH265Vps && nalType <= kH265Aud) return true;  // VPS, SPS, PPS, AUD
    if (nalType == kH265PrefixSei) return true;
    return (nalType >= kH265ReservedFirst && nalType <= kH265ReservedLast) ||
           (nalType >= kH265UnspecFirst && nalType <= kH265UnspecLast);
}

int H265NaluJoiner::unitType(const uint8_t* unit) const
{
    // H.265 keeps the type in bits 1 to 6, so the base class mask would misread it: 0x40 is type
    // 32, a VPS.
    return hevcNalType(unit[0]);
}

}  // namespace av
