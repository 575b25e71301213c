#pragma once

// Conversions between the flat MFormat and av::MediaFormat. They are not exact inverses:
// toMFormat leaves bitrate and audioBitrate (the last two words) alone, and toMediaFormat
// keeps the target's parameter buffers when the record carries no bytes for them.

#include "MediaFormat.h"

namespace av {

// The words the flat record and a format object carry under the same names; the rest differ by
// direction (parameter bytes, the bitrates). Any pair of MFormat, MediaFormat and the store's
// format, either way round.
template <typename To, typename From>
void copySharedFormatWords(To& dst, const From& src)
{
    dst.codec = src.codec;
    dst.width = src.width;
    dst.height = src.height;
    dst.framerate = src.framerate;
    dst.profile = src.profile;
    dst.clockRate = src.clockRate;
    dst.audioCodec = src.audioCodec;
    dst.channels = src.channels;
    dst.sampleRate = src.sampleRate;
    dst.audioProfile = src.audioProfile;
    dst.audioRate = src.audioRate;
}

class MFormatUtil {
public:
    virtual ~MFormatUtil() = default;

    // Copies the record's fields into dst; its vprop/config bytes replace dst's buffers only
    // when the pointer is set and the size above 0. dst's duration, sampleBits and frameSize
    // are left as they were.
    static void toMediaFormat(const MFormat& src, MediaFormat& dst);

    // Writes every word but bitrate and audioBitrate, which the caller initialises. vprop and
    // config alias src's buffers (no copy): dst is valid only while src lives unchanged.
    static void toMFormat(MFormat& dst, const MediaFormat& src);
};

}  // namespace av
