#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace av {

// Fills what a muxer's sample entry needs beyond the codec and its extra data (picture size,
// pixel format and so bit depth and chroma layout, colour description, profile and level) by
// decoding one key frame. VP9 in MP4, for one, is written from these alone.
//
// Pure: runs a throwaway decoder on the caller's thread.
class VideoParameterProbe {
public:
    // par carries the codec id and any extra data; key is a key frame of that stream. Fields the
    // decoder reports replace the defaults in par; profile and level only when par has none.
    // False when no picture came out (par keeps what it had).
    static bool fill(AVCodecParameters* par, const AVPacket& key);
};

}  // namespace av
