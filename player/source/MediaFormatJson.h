#pragma once

// The media-format JSON object that "mtcp://" servers send in their handshake answer and that
// a recorded-packet file carries in its first record: the integer fields of av::MediaFormat
// plus the video parameter bytes as Base64 text in "videoProp".
//
// Codec numbers in the text use the legacy numbering of peers and stored files (H.264 28);
// in memory they are FFmpeg's. Stateless: any thread, the caller owns format and value.

#include <json/value.h>

#include "MediaFormat.h"

namespace av {

class MediaFormatJson {
public:
    virtual ~MediaFormatJson() = default;

    // Fills `format` from the parsed object. Missing members and null read as 0, false and
    // true as 0 and 1. An empty or missing "videoProp" keeps the format's parameter bytes; one
    // that is not valid Base64 empties them. clockRate, audioRate, audioProfile and
    // audioConfig are left as they were. Answers false when `value` is not an object or a
    // member cannot be read as a 32-bit integer (a string, array, object or a number out of
    // range) or "videoProp" as text; `format` then holds what was filled before the fault.
    static bool fromJson(MediaFormat& format, const Json::Value& value);

    // The reverse, "clockRate" and "audioRate" included and "videoProp" only when there are
    // parameter bytes (jsoncpp keeps members sorted by name; readers take any order).
    static Json::Value toJson(const MediaFormat& format);
};

}  // namespace av
