#pragma once

#include "FfmpegUtil.h"

namespace av {

// A source that knows its streams as FFmpeg's demuxer describes them: more than a media format
// carries (the picture's pixel format, colours, codec tag), and some decoders need all of it.
//
// Threads: called on the player's command thread after a successful open.
class StreamParameterSource {
public:
    virtual ~StreamParameterSource() = default;
    // A copy of the parameters of media index 0 (video) or 1 (audio); null when the source
    // has no such stream.
    virtual ffmpeg::AVCodecParametersPtr streamParameters(int mediaIndex) = 0;
};

}  // namespace av
