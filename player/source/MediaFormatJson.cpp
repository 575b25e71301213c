/*
 * Converts a MediaFormat to and from a JSON object by walking tables that pair a key with a
 * pointer to an int32_t field, so one short loop serves a whole group of members. Reading runs the
 * video table, then the Base64 parameter bytes, then the audio table, and the first member that
 * cannot be converted ends it with the earlier ones already stored. Writing runs the same two
 * tables and the written-only one, and adds the parameter bytes last. A row added to the video or
 * audio table therefore takes effect in both directions.
 */
#include "MediaFormatJson.h"

#include <string>
#include <vector>

#include "Base64.h"
#include "FfmpegUtil.h"

namespace av {

namespace {

// The member pointer lets a table row name a field without having an object; format.*field then
// reaches it in the format at hand.
struct IntMember {
    const char* key;
    int32_t MediaFormat::*field;
    bool codec;  // a codec number: the legacy numbering in the text
};

// Read before "videoProp".
constexpr IntMember kVideoMembers[] = {
    {"duration", &MediaFormat::duration, false},
    {"codec", &MediaFormat::codec, true},
    {"width", &MediaFormat::width, false},
    {"height", &MediaFormat::height, false},
    {"framerate", &MediaFormat::framerate, false},
    {"bitrate", &MediaFormat::bitrate, false},
    {"profile", &MediaFormat::profile, false},
};

// Read after "videoProp".
constexpr IntMember kAudioMembers[] = {
    {"audioCodec", &MediaFormat::audioCodec, true},
    {"channels", &MediaFormat::channels, false},
    {"sampleRate", &MediaFormat::sampleRate, false},
    {"sampleBits", &MediaFormat::sampleBits, false},
    {"frameSize", &MediaFormat::frameSize, false},
    {"audioBitrate", &MediaFormat::audioBitrate, false},
};

// Written, never read: the reader keeps its own clock rates.
constexpr IntMember kWrittenOnlyMembers[] = {
    {"clockRate", &MediaFormat::clockRate, false},
    {"audioRate", &MediaFormat::audioRate, false},
};

// Reads each member as a 32-bit integer, stopping at the first that cannot be; jsoncpp throws
// on a value it cannot convert, so the check comes first. A missing member is null and reads
// as 0.
template <size_t N>
bool readMembers(const Json::Value& object, const IntMember (&members)[N], MediaFormat& format) {
    for (const IntMember& m : members) {
        // The const lookup inserts nothing for a missing key. Its null passes the check below, so
        // the 0 replaces whatever the field held.
        const Json::Value& value = object[m.key];
        if (!value.isConvertibleTo(Json::intValue)) {
            return false;
        }
        const int32_t number = value.asInt();
        // "codec": 28 stores FFmpeg's number for H.264, while "width": 28 stores 28. A fraction in
        // range passes the check too and is cut: 25.9 becomes 25.
        format.*m.field = m.codec ? ffmpeg::Util::fromLegacyCodecId(number) : number;
    }
    return true;
}

template <size_t N>
void writeMembers(const MediaFormat& format, const IntMember (&members)[N], Json::Value& object) {
    for (const IntMember& m : members) {
        const int32_t number = format.*m.field;
        object[m.key] = m.codec ? ffmpeg::Util::toLegacyCodecId(number) : number;
    }
}

bool readVideoProp(const Json::Value& object, MediaFormat& format) {
    const Json::Value& member = object["videoProp"];
    // jsoncpp also turns null, numbers and booleans into text, so only an array or an object fails
    // here.
    if (!member.isConvertibleTo(Json::stringValue)) {
        return false;
    }
    const std::string text = member.asString();
    if (text.empty()) {
        return true;
    }
    std::vector<uint8_t> decoded(text.size() * 2);
    const int size = comn::base64Decode(decoded.data(), decoded.size(), text.data(), text.size());
    // Bad Base64 does not fail the read: the bytes of an earlier format are dropped, so they
    // cannot stay beside the codec just read, and the audio members still follow.
    if (size < 0) {
        format.videoProp.clear();
    } else {
        format.setVideoProp(decoded.data(), static_cast<unsigned>(size));
    }
    return true;
}

}  // namespace

bool MediaFormatJson::fromJson(MediaFormat& format, const Json::Value& value) {
    // The object test must come first, because jsoncpp throws when an array or a number is looked
    // up by key.
    return value.isObject() && readMembers(value, kVideoMembers, format) &&
           readVideoProp(value, format) && readMembers(value, kAudioMembers, format);
}

Json::Value MediaFormatJson::toJson(const MediaFormat& format) {
    Json::Value value(Json::objectValue);
    writeMembers(format, kVideoMembers, value);
    writeMembers(format, kAudioMembers, value);
    writeMembers(format, kWrittenOnlyMembers, value);
    if (format.getVideoPropSize() > 0) {
        const unsigned size = format.getVideoPropSize();
        // Base64 needs four characters for every started group of three bytes, plus one for the
        // final zero: 10 bytes give 4 * 4 + 1 = 17. The widening keeps the sum from wrapping at
        // large sizes.
        std::vector<char> text(4 * ((static_cast<size_t>(size) + 2) / 3) + 1);
        if (comn::base64Encode(text.data(), text.size(), format.getVideoProp(), size)) {
            value["videoProp"] = text.data();
        }
    }
    return value;
}

}  // namespace av
