#pragma once

// Groups the NAL units of an H.264 / H.265 Annex B stream into access units: parameter sets,
// SEI and every slice of one picture leave as one packet.
//
// A picture is complete only when the next access unit begins (a slice that starts a new
// picture, or an AUD, parameter set or prefix SEI after a picture), so each picture is
// delivered one call late, with the pts, duration and flags of its own first slice (key bits
// of all its units ORed). flush hands out the picture still held at the end of a stream or
// file. Other codecs pass through unchanged.
//
// The bytes of a delivered packet stay valid until the next packet is delivered (two
// buffers alternate). Threading: none; used under the channel's lock.

#include <cstdint>

#include "CommByteBuffer.h"
#include "MediaFormat.h"

namespace av {

class NaluJoiner {
public:
    NaluJoiner();
    virtual ~NaluJoiner() = default;
    NaluJoiner(const NaluJoiner&) = delete;
    NaluJoiner& operator=(const NaluJoiner&) = delete;

    // AV_CODEC_ID_H264 and AV_CODEC_ID_HEVC give their joiners; any other codec a joiner that
    // passes every unit through. The caller owns the result.
    static NaluJoiner* create(int codec);

    // Adds one input: a NAL unit with its start code, or several (a whole access unit), each
    // unit judged by its own type; `nalType` is used only for data without a start code.
    // true when `out` holds a complete access unit to write. At most one packet leaves per
    // call: an input holding two pictures gives them as one.
    virtual bool join(const MPacket* nal, int nalType, MPacket* out);

    // Hands out the held picture, if any (true), and forgets what was pending.
    virtual bool flush(MPacket* out);

protected:
    // Whether a unit of this type (with its bytes after the start code) begins a new access
    // unit once a picture is held.
    virtual bool isAccessUnitStart(int nalType, const uint8_t* unit, unsigned size) const;
    // false: every unit passes through as its own packet.
    virtual bool groupsUnits() const;
    // Whether a unit of this type is (part of) a picture.
    virtual bool isPicture(int nalType) const;
    // The type of the unit's header byte(s).
    virtual int unitType(const uint8_t* unit) const;

private:
    bool passThrough(const MPacket* nal, MPacket* out);
    // One unit (start code included) of `input`; true when it delivered the held picture.
    bool addUnit(const uint8_t* data, unsigned size, int nalType, const MPacket& input,
                 bool mayDeliver, MPacket* out);
    void append(const uint8_t* data, int size);
    void deliver(MPacket* out);

    // Room each buffer starts with: a large 1080p key frame fits without growing.
    static constexpr unsigned kInitialRoom = 307200;

    comn::ByteBuffer m_buffers[2];
    comn::ByteBuffer* m_current;
    bool m_holdsPicture = false;
    MPacket m_picture{};  // metadata of the held picture (its data is m_current)
    int32_t m_pendingFlags = 0;  // flags of units before the picture
};

class H264NaluJoiner : public NaluJoiner {
protected:
    bool groupsUnits() const override;
    bool isAccessUnitStart(int nalType, const uint8_t* unit, unsigned size) const override;
    bool isPicture(int nalType) const override;
};

class H265NaluJoiner : public NaluJoiner {
protected:
    bool groupsUnits() const override;
    bool isAccessUnitStart(int nalType, const uint8_t* unit, unsigned size) const override;
    bool isPicture(int nalType) const override;
    int unitType(const uint8_t* unit) const override;
};

}  // namespace av
