/*
 * Checks that picture sizes are read correctly from SPS units and that malformed parameter sets
 * are refused. Access units, encoded or handwritten, go through propOf to the detector, whose
 * property is handed whole to checkParameterSets; firstSps cuts the SPS out of it for readSpsSize,
 * which takes a bare unit. The detector's return value is not looked at, so a failed detection
 * shows up as an empty property.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "H26xPropDetector.h"
#include "HevcStream.h"
#include "MediaFixtures.h"
#include "ParameterSets.h"

namespace av {
namespace {

// The property the detector assembles from one access unit.
std::string propOf(int codec, const std::vector<uint8_t>& au)
{
    H26xPropDetector detector;
    detector.reset(codec);
    bool key = false;
    int type = 0;
    detector.input(au.data(), int(au.size()), key, type);
    return detector.getProp();
}

// The first SPS of a property, without its start code.
std::string firstSps(int codec, const std::string& prop)
{
    // The lengths are spelled out because a literal that begins with a zero byte would otherwise
    // make an empty string. The fifth byte is matched whole, so 0x67 is the one H.264 SPS header
    // found.
    const size_t begin = prop.find(codec == AV_CODEC_ID_HEVC ? std::string("\x00\x00\x00\x01\x42", 5)
                                                              : std::string("\x00\x00\x00\x01\x67", 5));
    if (begin == std::string::npos)
        return std::string();
    // Searches behind the start code just found. With begin 0 and the next code at 14, the result
    // is the 10 bytes from index 4; the last unit runs to the end.
    const size_t end = prop.find(std::string("\x00\x00\x00\x01", 4), begin + 4);
    return prop.substr(begin + 4, end == std::string::npos ? std::string::npos : end - begin - 4);
}

// Encoders' parameter sets read back at the size they were made for.
TEST(ParameterSets, EncodedStreamsGiveTheirSize)
{
    // 360 is not a multiple of the 16-line macroblock: the picture is coded 368 lines high and
    // cropped by 8, so the third size also tests cropping.
    struct Case {
        int width;
        int height;
    } sizes[] = {{320, 240}, {176, 144}, {640, 360}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        testsupport::ClipSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.seconds = 0.2;
        spec.audio = false;
        const auto video = testsupport::encodeH264(spec);
        ASSERT_FALSE(video.empty());
        const std::string prop = propOf(AV_CODEC_ID_H264, video[0].data);
        const std::string sps = firstSps(AV_CODEC_ID_H264, prop);
        int width = 0;
        int height = 0;
        ASSERT_TRUE(readSpsSize(AV_CODEC_ID_H264, reinterpret_cast<const uint8_t*>(sps.data()), sps.size(),
                                width, height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        std::string why;
        EXPECT_TRUE(checkParameterSets(AV_CODEC_ID_H264, prop, why)) << why;
    }

    const auto hevc = storetest::encodeHevc(2, 1);
    if (hevc.empty())
        GTEST_SKIP() << "no libx265 in this FFmpeg";
    const std::string prop = propOf(AV_CODEC_ID_HEVC, hevc[0].data);
    const std::string sps = firstSps(AV_CODEC_ID_HEVC, prop);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(
        readSpsSize(AV_CODEC_ID_HEVC, reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), width, height));
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    std::string why;
    EXPECT_TRUE(checkParameterSets(AV_CODEC_ID_HEVC, prop, why)) << why;
}

// Hand-made H.265 sets: only those that parse completely into a valid size pass. The truncated
// SPS is one that makes FFmpeg's MP4 muxer loop without end when it finishes the file.
TEST(ParameterSets, MalformedHevcSetsAreRefused)
{
    // Spec values in order: width, height, VPS sub-layers minus one, truncation.
    struct Case {
        const char* what;
        storetest::HandMadeHevc spec;
        bool passes;
    } cases[] = {
        {"well formed", {320, 240, 0, false}, true},
        {"largest side", {16384, 64, 0, false}, true},
        {"zero size", {0, 0, 0, false}, false},
        {"zero width", {0, 240, 0, false}, false},
        {"huge size", {4294967294u, 4294967294u, 0, false}, false},
        {"side beyond the largest", {100000, 64, 0, false}, false},
        {"sps ends before its reference picture sets", {320, 240, 0, true}, false},
        {"vps with eight sub-layers", {320, 240, 7, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prop = propOf(AV_CODEC_ID_HEVC, storetest::handMadeHevcAccessUnit(c.spec));
        // The detector must have found the sets, or the refusal below would prove nothing about
        // checkParameterSets.
        ASSERT_FALSE(prop.empty());
        std::string why;
        EXPECT_EQ(checkParameterSets(AV_CODEC_ID_HEVC, prop, why), c.passes) << why;
        // A reason is expected exactly when the sets are refused.
        EXPECT_EQ(why.empty(), c.passes);
    }
}

TEST(ParameterSets, UnitsThatAreNoSpsAreRefused)
{
    const uint8_t pps[] = {0x68, 0xce, 0x38, 0x80};
    // One byte past the header, too short to hold a size. Read as H.265 the same header gives 0x67
    // >> 1 = 51, which is not the SPS type 33.
    const uint8_t shortSps[] = {0x67, 0x42};
    int width = 0;
    int height = 0;
    EXPECT_FALSE(readSpsSize(AV_CODEC_ID_H264, pps, sizeof(pps), width, height));
    EXPECT_FALSE(readSpsSize(AV_CODEC_ID_H264, shortSps, sizeof(shortSps), width, height));
    EXPECT_FALSE(readSpsSize(AV_CODEC_ID_HEVC, shortSps, sizeof(shortSps), width, height));
    EXPECT_FALSE(readSpsSize(AV_CODEC_ID_MPEG4, shortSps, sizeof(shortSps), width, height));
    EXPECT_FALSE(readSpsSize(AV_CODEC_ID_H264, nullptr, 8, width, height));
    std::string why;
    // One PPS and no SPS; the explicit length 8 keeps the leading zeros.
    EXPECT_FALSE(checkParameterSets(AV_CODEC_ID_H264, std::string("\x00\x00\x00\x01\x68\xce\x38\x80", 8), why));
    EXPECT_FALSE(checkParameterSets(AV_CODEC_ID_H264, std::string(), why));
}

}  // namespace
}  // namespace av
