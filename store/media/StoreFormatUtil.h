#pragma once

// Conversions between the flat MFormat and the store's av::StoreMediaFormat. Stateless; any
// thread. They are not exact inverses: see each function.

#include "MediaFormat.h"
#include "StoreMediaFormat.h"

namespace av {

// Copies words 0-10, bitrate and audioBitrate into dst. The video properties and the audio
// configuration replace dst's only when the record's pointer is set and its size at least 1;
// otherwise dst keeps what it held. duration, sampleBits and frameSize are left alone.
void toStoreFormat(const MFormat& src, StoreMediaFormat& dst);

// Writes words 0-14 of dst; vprop and config point into src's strings (no copy), so dst is
// valid only while src is unchanged. bitrate and audioBitrate are not written: callers zero
// the record first.
void fromStoreFormat(MFormat& dst, const StoreMediaFormat& src);

}  // namespace av
