/*
 * Converts between a flat media record that points at its bytes and the store's form that owns
 * them in strings.
 */
#include "StoreFormatUtil.h"

#include "MFormatUtil.h"

namespace av {

void toStoreFormat(const MFormat& src, StoreMediaFormat& dst)
{
    copySharedFormatWords(dst, src);
    if (src.vprop && src.vpropSize > 0) {
        dst.videoProp.assign(reinterpret_cast<const char*>(src.vprop), size_t(src.vpropSize));
    }
    if (src.config && src.configSize > 0) {
        dst.audioConfig.assign(reinterpret_cast<const char*>(src.config), size_t(src.configSize));
    }
    dst.bitrate = src.bitrate;
    dst.audioBitrate = src.audioBitrate;
}

void fromStoreFormat(MFormat& dst, const StoreMediaFormat& src)
{
    copySharedFormatWords(dst, src);
    // MFormat's pointers are not const: the record is read-only by contract while it aliases.
    dst.vpropSize = int32_t(src.videoProp.size());
    // data() is not null even for an empty string, so an absent property becomes a set pointer
    // with size 0, which the size test in toStoreFormat takes as absent.
    dst.vprop = reinterpret_cast<uint8_t*>(const_cast<char*>(src.videoProp.data()));
    dst.configSize = int32_t(src.audioConfig.size());
    dst.config = reinterpret_cast<uint8_t*>(const_cast<char*>(src.audioConfig.data()));
}

}  // namespace av
