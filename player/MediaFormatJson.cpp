/*
 * Converts a MediaFormat to and from a JSON object. Codec ids pass through the legacy numbering in
 * both directions, and videoProp travels as Base64 text. Reading stops at the first member that
 * cannot be converted, so a failed fromJson leaves the members before it already overwritten.
 * toJson also writes clockRate and audioRate, which fromJson leaves as they were.
 */
#include "MediaFormatJson.h"

#include <string>
#include <vector>

#include "Base64.h"
#include "FfmpegUtil.h"

namespace av {

namespace {

// Reads one member as a 32-bit integer; jsoncpp throws on a value it cannot convert, so the
// check comes first. A missing member is null and reads as 0.
bool readInt(const Json::Value& object, const char* key, int32_t& target) {
    const Json::Value& member = object[key];
    if (!member.isConvertibleTo(Json::intValue)) {
        return false;
    }
    target = member.asInt();
    return true;
}

// The number is read into a local first, so target keeps its old value when the member is refused.
bool readCodec(const Json::Value& object, const char* key, int32_t& target) {
    int32_t legacy = 0;
    if (!readInt(object, key, legacy)) {
        return false;
    }
    target = ffmpeg::Util::fromLegacyCodecId(legacy);
    return true;
}

// False only when the member cannot be read as text. Missing or empty text keeps the videoProp the
// format already has, while text that does not decode clears it; both count as success.
bool readVideoProp(const Json::Value& object, MediaFormat& format) {
    const Json::Value& member = object["videoProp"];
    if (!member.isConvertibleTo(Json::stringValue)) {
        return false;
    }
    const std::string text = member.asString();
    if (text.empty()) {
        return true;
    }
    // Base64 turns 4 characters into at most 3 bytes, so twice the text length is ample: 8
    // characters give up to 6 bytes and the buffer holds 16.
    std::vector<uint8_t> decoded(text.size() * 2);
    const int size = comn::base64Decode(decoded.data(), decoded.size(), text.data(), text.size());
    if (size < 0) {
        format.videoProp.clear();
    } else {
        format.setVideoProp(decoded.data(), static_cast<unsigned>(size));
    }
    return true;
}

}  // namespace

bool MediaFormatJson::fromJson(MediaFormat& format, const Json::Value& value) {
    if (!value.isObject()) {
        return false;
    }
    return readInt(value, "duration", format.duration) && readCodec(value, "codec", format.codec) &&
           readInt(value, "width", format.width) && readInt(value, "height", format.height) &&
           readInt(value, "framerate", format.framerate) &&
           readInt(value, "bitrate", format.bitrate) && readInt(value, "profile", format.profile) &&
           readVideoProp(value, format) && readCodec(value, "audioCodec", format.audioCodec) &&
           readInt(value, "channels", format.channels) &&
           readInt(value, "sampleRate", format.sampleRate) &&
           readInt(value, "sampleBits", format.sampleBits) &&
           readInt(value, "frameSize", format.frameSize) &&
           readInt(value, "audioBitrate", format.audioBitrate);
}

Json::Value MediaFormatJson::toJson(const MediaFormat& format) {
    Json::Value value(Json::objectValue);
    value["duration"] = format.duration;
    value["codec"] = ffmpeg::Util::toLegacyCodecId(format.codec);
    value["width"] = format.width;
    value["height"] = format.height;
    value["framerate"] = format.framerate;
    value["bitrate"] = format.bitrate;
    value["profile"] = format.profile;
    value["clockRate"] = format.clockRate;
    if (format.getVideoPropSize() > 0) {
        const unsigned size = format.getVideoPropSize();
        // Four characters for each started group of three bytes, plus the terminator: 4 bytes make
        // 2 groups, so 8 characters and 9 in all. The terminator matters because the buffer is
        // assigned below as a C string.
        std::vector<char> text(4 * ((static_cast<size_t>(size) + 2) / 3) + 1);
        if (comn::base64Encode(text.data(), text.size(), format.getVideoProp(), size)) {
            value["videoProp"] = text.data();
        }
    }
    value["audioCodec"] = ffmpeg::Util::toLegacyCodecId(format.audioCodec);
    value["channels"] = format.channels;
    value["sampleRate"] = format.sampleRate;
    value["sampleBits"] = format.sampleBits;
    value["frameSize"] = format.frameSize;
    value["audioBitrate"] = format.audioBitrate;
    value["audioRate"] = format.audioRate;
    return value;
}

}  // namespace av
