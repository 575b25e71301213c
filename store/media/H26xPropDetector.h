#pragma once

// Collects the parameter sets of an H.264 or H.265 Annex B stream until the video property
// (the sets joined behind 4-byte start codes) is known, and tells whether a buffer holds the
// start of a key picture.
//
// Key pictures: H.264 IDR slices, H.265 IRAP pictures (types 16-21), and any picture that
// follows an SEI recovery point (intra-refresh streams have no IDR), also when the SEI came
// in an earlier call, as it does when a stream is fed one NAL unit at a time.
// Parameter sets and SEI alone make the property known but never make a buffer key.
//
// Threading: none; one detector per channel, used under the channel's lock.

#include <cstdint>
#include <string>

namespace av {

class H26xPropDetector {
public:
    H26xPropDetector() = default;
    virtual ~H26xPropDetector() = default;

    // AV_CODEC_ID_H264 or AV_CODEC_ID_HEVC is stored (true); anything else leaves the codec as
    // it was (false). The stored parameter sets and property are kept either way.
    bool reset(int codec);

    // Examines Annex B data. isKey is only ever set (the caller clears it); nalType receives
    // the type of the last unit examined. H.264 data is examined up to its first slice; H.265
    // data as a whole. Answers true when SPS and PPS are known (from this call or an earlier
    // one); false for data without a leading start code or before reset chose a codec.
    bool input(const uint8_t* data, int size, bool& isKey, int& nalType);

    // The property (START_CODE SPS START_CODE PPS; for HEVC VPS, SPS, PPS); empty until known.
    std::string getProp() const { return m_prop; }

    int getCodec() const { return m_codec; }

private:
    bool inputH264(const uint8_t* data, unsigned size, bool& isKey, int& nalType);
    bool inputH265(const uint8_t* data, unsigned size, bool& isKey, int& nalType);
    void joinProp();

    int m_codec = 0;
    std::string m_prop;
    std::string m_vps;
    std::string m_sps;
    std::string m_pps;
    bool m_recoveryPoint = false;  // a recovery point SEI waits for its picture
};

}  // namespace av
