#pragma once

// Conversions between the flat MFormat and av::MediaFormat. They are not exact inverses:
// toMFormat leaves bitrate and audioBitrate (the last two words) alone, and toMediaFormat
// keeps the target's parameter buffers when the record carries no bytes for them.

#include "MediaFormat.h"

namespace av {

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
