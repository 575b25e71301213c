#include "MFormatUtil.h"

namespace av {

namespace {

// The words both records carry under the same names; the rest differ by direction.
template <typename To, typename From>
void copySharedWords(To& dst, const From& src)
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

}  // namespace

void MFormatUtil::toMediaFormat(const MFormat& src, MediaFormat& dst)
{
    copySharedWords(dst, src);
    dst.bitrate = src.bitrate;
    dst.audioBitrate = src.audioBitrate;

    if (src.vprop && src.vpropSize > 0)
        dst.setVideoProp(src.vprop, unsigned(src.vpropSize));
    if (src.config && src.configSize > 0)
        dst.setAudioConfig(src.config, unsigned(src.configSize));
}

void MFormatUtil::toMFormat(MFormat& dst, const MediaFormat& src)
{
    copySharedWords(dst, src);
    // The flat record's pointers are mutable by convention; the bytes stay src's.
    dst.vpropSize = int32_t(src.getVideoPropSize());
    dst.vprop = const_cast<uint8_t*>(src.getVideoProp());
    dst.configSize = int32_t(src.getAudioConfigSize());
    dst.config = const_cast<uint8_t*>(src.getAudioConfig());
}

}  // namespace av
