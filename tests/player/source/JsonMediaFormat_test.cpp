/*
 * Checks how a media format is filled from a JSON object and written back to one. A table of texts
 * is parsed and read into a format preloaded with sentinels, so each row shows which fields were
 * set, which were zeroed and which were left alone when reading stopped early. A second test
 * writes a filled format, checks the codec numbers and base64 text in the JSON, and reads it back.
 * The two directions are not symmetric: clockRate and audioRate are written but not read.
 */
#include "MediaFormatJson.h"

#include <gtest/gtest.h>

#include "JsonParse.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// The parse every source uses (comments allowed, as peers' texts may carry them).
Json::Value parse(const std::string& text) {
    Json::Value root;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed parse is reported with its text.
    EXPECT_TRUE(comn::parseJson(text, root)) << text;
    return root;
}

// Every integer field set to a value no row uses, and parameter bytes "OLD".
av::MediaFormat sentinelFormat() {
    av::MediaFormat f;
    int32_t* fields[] = {&f.duration,   &f.codec,      &f.width,        &f.height,
                         &f.framerate,  &f.bitrate,    &f.profile,      &f.clockRate,
                         &f.audioCodec, &f.audioProfile, &f.channels,   &f.sampleRate,
                         &f.sampleBits, &f.frameSize,  &f.audioBitrate, &f.audioRate};
    // Zero would not do as the sentinel: a missing member reads as 0, so a zeroed field and an
    // untouched one would look the same.
    for (int32_t* field : fields) {
        *field = -77;
    }
    f.setVideoProp("OLD", 3);
    f.setAudioConfig("CFG", 3);
    return f;
}

// The size is passed explicitly because parameter bytes may contain zeros, where a C string would
// end.
std::string videoPropOf(const av::MediaFormat& f) {
    return std::string(reinterpret_cast<const char*>(f.getVideoProp()), f.getVideoPropSize());
}

struct Row {
    const char* name;
    const char* json;
    // False does not mean the format is unchanged: fields read before the bad member keep their
    // new values.
    bool ok;
    // Expected after the call; -77 is the untouched sentinel.
    int32_t duration, codec, width, height, framerate, bitrate, profile;
    int32_t audioCodec, channels, sampleRate, sampleBits, frameSize, audioBitrate;
    std::string videoProp;
};

// Short name for the sentinel, to keep the table rows readable. It must equal the value
// sentinelFormat() stores.
constexpr int32_t S = -77;

// The expected columns follow the order in which fields are read, whatever the order in the text,
// with videoProp read between profile and audioCodec. Reading stops at the first bad member: for
// "framerate":[25] the four fields before it are absent and become 0, while framerate and all
// after it stay -77. A root that is not an object changes nothing. An absent, empty or null
// videoProp keeps "OLD", but text with white space inside the base64 leaves it empty. Expected
// bytes that start with a zero need the explicit length, as in the 5-byte row.
const Row kRows[] = {
    {"only video size: the rest reads as 0", R"({"codec":28,"width":1280,"height":720})", true,
     0, AV_CODEC_ID_H264, 1280, 720, 0, 0, 0, 0, 0, 0, 0, 0, 0, "OLD"},
    {"full object with comments, extra members and legacy codec numbers",
     R"({ // from a peer
        "duration":60000,"codec":174,"width":1920,"height":1080,"framerate":25,
        "bitrate":4000000,"profile":1,"clockRate":90000,"videoProp":"AAECAwQ=",
        "audioCodec":86018,"channels":2,"sampleRate":48000,"sampleBits":16,"frameSize":1024,
        "audioBitrate":128000,"audioRate":48000,"extra":[1,2]})",
     true, 60000, AV_CODEC_ID_HEVC, 1920, 1080, 25, 4000000, 1, AV_CODEC_ID_AAC, 2, 48000, 16,
     1024, 128000, std::string("\x00\x01\x02\x03\x04", 5)},
    {"MPEG-4 and A-law", R"({"codec":13,"audioCodec":65543})", true, 0, AV_CODEC_ID_MPEG4, 0, 0,
     0, 0, 0, AV_CODEC_ID_PCM_ALAW, 0, 0, 0, 0, 0, "OLD"},
    {"members in another order", R"({"height":2,"audioCodec":0,"codec":0,"width":1})", true, 0,
     0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, "OLD"},
    {"booleans and null", R"({"width":true,"height":false,"bitrate":null})", true, 0, 0, 1, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, "OLD"},
    {"32-bit limits", R"({"width":2147483647,"height":-2147483648})", true, 0, 0, INT_MAX,
     INT_MIN, 0, 0, 0, 0, 0, 0, 0, 0, 0, "OLD"},
    {"empty videoProp keeps the old bytes", R"({"videoProp":""})", true, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, "OLD"},
    {"null videoProp keeps the old bytes", R"({"videoProp":null})", true, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, "OLD"},
    {"white space in videoProp empties it", R"({"videoProp":"AAEC AwQ="})", true, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"line break in videoProp empties it", R"({"videoProp":"AAEC\nAwQ="})", true, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, ""},
    {"a string where a number belongs fails, earlier fields stay filled",
     R"({"duration":5,"codec":28,"width":"1280","height":720})", false, 5, AV_CODEC_ID_H264, S,
     S, S, S, S, S, S, S, S, S, S, "OLD"},
    {"an array where a number belongs", R"({"framerate":[25]})", false, 0, 0, 0, 0, S, S, S, S,
     S, S, S, S, S, "OLD"},
    {"an object where a number belongs", R"({"sampleRate":{"v":1}})", false, 0, 0, 0, 0, 0, 0, 0,
     0, 0, S, S, S, S, "OLD"},
    {"above 32 bits", R"({"width":2147483648})", false, 0, 0, S, S, S, S, S, S, S, S, S, S, S,
     "OLD"},
    {"below 32 bits", R"({"audioBitrate":-2147483649})", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, S, "OLD"},
    {"far out of range", R"({"bitrate":1e30})", false, 0, 0, 0, 0, 0, S, S, S, S, S, S, S, S,
     "OLD"},
    {"an object as videoProp", R"({"codec":28,"videoProp":{}})", false, 0, AV_CODEC_ID_H264, 0, 0,
     0, 0, 0, S, S, S, S, S, S, "OLD"},
    {"root is an array", R"([{"codec":28}])", false, S, S, S, S, S, S, S, S, S, S, S, S, S, "OLD"},
    {"root is a number", "28", false, S, S, S, S, S, S, S, S, S, S, S, S, S, "OLD"},
    {"root is a string", R"("codec")", false, S, S, S, S, S, S, S, S, S, S, S, S, S, "OLD"},
    {"root is null", "null", false, S, S, S, S, S, S, S, S, S, S, S, S, S, "OLD"},
};

TEST(MediaFormatJsonTest, ReadTable) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // A fresh sentinel format for each row, so nothing an earlier row filled can satisfy a
        // later one.
        av::MediaFormat f = sentinelFormat();
        EXPECT_EQ(row.ok, av::MediaFormatJson::fromJson(f, parse(row.json)));
        EXPECT_EQ(row.duration, f.duration);
        EXPECT_EQ(row.codec, f.codec);
        EXPECT_EQ(row.width, f.width);
        EXPECT_EQ(row.height, f.height);
        EXPECT_EQ(row.framerate, f.framerate);
        EXPECT_EQ(row.bitrate, f.bitrate);
        EXPECT_EQ(row.profile, f.profile);
        EXPECT_EQ(row.audioCodec, f.audioCodec);
        EXPECT_EQ(row.channels, f.channels);
        EXPECT_EQ(row.sampleRate, f.sampleRate);
        EXPECT_EQ(row.sampleBits, f.sampleBits);
        EXPECT_EQ(row.frameSize, f.frameSize);
        EXPECT_EQ(row.audioBitrate, f.audioBitrate);
        EXPECT_EQ(row.videoProp, videoPropOf(f));
        // Never read from the text.
        EXPECT_EQ(S, f.clockRate);
        EXPECT_EQ(S, f.audioRate);
        EXPECT_EQ(S, f.audioProfile);
        // Only the size of the audio configuration is checked: still the three bytes of "CFG".
        EXPECT_EQ(3u, f.getAudioConfigSize());
    }
}

TEST(MediaFormatJsonTest, WrittenObjectReadsBackWithLegacyNumbers) {
    av::MediaFormat f;
    f.duration = 1234;
    f.codec = AV_CODEC_ID_H264;
    f.width = 640;
    f.height = 480;
    f.framerate = 30;
    f.bitrate = 1000000;
    f.profile = 100;
    f.clockRate = 90000;
    // Nine bytes encode to exactly 12 base64 characters without padding. The last three, 00 1F FF,
    // become "AB//", so the slash of the standard alphabet is covered, and the leading zeros show
    // that the length is honoured.
    const unsigned char sps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x1F, 0xFF};
    f.setVideoProp(sps, sizeof(sps));
    f.audioCodec = AV_CODEC_ID_PCM_ALAW;
    f.channels = 1;
    f.sampleRate = 8000;
    f.sampleBits = 16;
    f.frameSize = 320;
    f.audioBitrate = 64000;
    f.audioRate = 8000;

    const Json::Value value = av::MediaFormatJson::toJson(f);
    // The JSON carries its own codec numbering: H.264 is written as 28, and the reader turns 28
    // back into AV_CODEC_ID_H264, which is why the codec comparison below holds. Changing one
    // direction alone breaks the round trip.
    EXPECT_EQ(28, value["codec"].asInt());
    EXPECT_EQ(65543, value["audioCodec"].asInt());
    EXPECT_EQ("AAAAAWdkAB//", value["videoProp"].asString());
    EXPECT_EQ(90000, value["clockRate"].asInt());
    EXPECT_EQ(8000, value["audioRate"].asInt());

    av::MediaFormat back;
    // ASSERT, since after a failed read the comparisons below would only add noise from
    // half-filled fields.
    ASSERT_TRUE(av::MediaFormatJson::fromJson(back, value));
    EXPECT_EQ(f.duration, back.duration);
    EXPECT_EQ(f.codec, back.codec);
    EXPECT_EQ(f.width, back.width);
    EXPECT_EQ(f.height, back.height);
    EXPECT_EQ(f.framerate, back.framerate);
    EXPECT_EQ(f.bitrate, back.bitrate);
    EXPECT_EQ(f.profile, back.profile);
    EXPECT_EQ(videoPropOf(f), videoPropOf(back));
    EXPECT_EQ(f.audioCodec, back.audioCodec);
    EXPECT_EQ(f.channels, back.channels);
    EXPECT_EQ(f.sampleRate, back.sampleRate);
    EXPECT_EQ(f.sampleBits, back.sampleBits);
    EXPECT_EQ(f.frameSize, back.frameSize);
    EXPECT_EQ(f.audioBitrate, back.audioBitrate);
    // Both were in the JSON just checked, with 90000 and 8000. They stay 0 here because the reader
    // skips them, so a caller that needs them must get them elsewhere.
    EXPECT_EQ(0, back.clockRate);
    EXPECT_EQ(0, back.audioRate);

    // Without parameter bytes the member is left out altogether instead of being written as an
    // empty string.
    av::MediaFormat noProp;
    EXPECT_FALSE(av::MediaFormatJson::toJson(noProp).isMember("videoProp"));
}

}  // namespace
