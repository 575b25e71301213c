/*
 * Converts between the two format types by copying the shared words and then what differs by
 * direction: parameter bytes go through a MediaFormat's setters, but an MFormat merely points at
 * them.
 */
#include "MFormatUtil.h"

namespace av {

void MFormatUtil::toMediaFormat(const MFormat& src, MediaFormat& dst)
{
    // The target comes first here, unlike in this method's own parameters.
    copySharedFormatWords(dst, src);
    dst.bitrate = src.bitrate;
    dst.audioBitrate = src.audioBitrate;

    if (src.vprop && src.vpropSize > 0)
        dst.setVideoProp(src.vprop, unsigned(src.vpropSize));
    if (src.config && src.configSize > 0)
        dst.setAudioConfig(src.config, unsigned(src.configSize));
}

void MFormatUtil::toMFormat(MFormat& dst, const MediaFormat& src)
{
    copySharedFormatWords(dst, src);
    // The flat record's pointers are mutable by convention; the bytes stay src's.
    dst.vpropSize = int32_t(src.getVideoPropSize());
    dst.vprop = const_cast<uint8_t*>(src.getVideoProp());
    dst.configSize = int32_t(src.getAudioConfigSize());
    dst.config = const_cast<uint8_t*>(src.getAudioConfig());
}

}  // namespace av
