/*
 * Checks the AAC helper against fixed tables: sample rate to index, ADTS header bytes, and
 * recognition of such a header. The header builder takes its rate index from the same mapping, and
 * its output is passed back to isAdts. Refused input must leave the output buffer untouched.
 */
#include "AacHelper.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using av::AacHelper;

TEST(AacHelperTest, SampleRateIndex) {
    struct Row {
        int rate;
        int index;
    };
    // Unlisted rates such as 50000 and -1 are not reported as errors but mapped to 8, the slot of
    // 16000 Hz. Zero is a separate case and gives 13.
    const Row rows[] = {
        {96000, 0}, {88200, 1}, {64000, 2},  {48000, 3},  {44100, 4},
        {32000, 5}, {24000, 6}, {22050, 7},  {16000, 8},  {12000, 9},
        {11025, 10}, {8000, 11}, {7350, 12}, {0, 13},     {50000, 8},
        {-1, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(row.index, AacHelper::getSampleRateIndex(row.rate));
    }
}

TEST(AacHelperTest, AdtsHeaderVectors) {
    struct Row {
        int profile, rate, channels, length;
        std::array<uint8_t, 7> bytes;
    };
    // First row: byte 2 is 1 << 6 | 4 << 2 = 0x50, and byte 3 holds the low channel bits, 2 << 6 =
    // 0x80. The length 107 is split into 107 >> 3 = 0x0D and (107 & 7) << 5 | 0x1F = 0x7F. It is
    // written as given, so the caller must already count the 7 header bytes that ADTS includes in
    // this field.
    const Row rows[] = {
        {1, 44100, 2, 107, {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}},
        {1, 48000, 2, 4000, {0xFF, 0xF1, 0x4C, 0x81, 0xF4, 0x1F, 0xFC}},
        // A rate outside the table is written as index 8 (16000 Hz).
        {1, 50000, 2, 107, {0xFF, 0xF1, 0x60, 0x80, 0x0D, 0x7F, 0xFC}},
        // Seven channels set the high channel bit in byte 2; the largest length fills 13 bits.
        {3, 8000, 7, 8191, {0xFF, 0xF1, 0xED, 0xC3, 0xFF, 0xFF, 0xFC}},
        {0, 96000, 0, 0, {0xFF, 0xF1, 0x00, 0x00, 0x00, 0x1F, 0xFC}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        std::array<uint8_t, 9> out;
        // The filler exposes a write past the seventh byte, since the buffer is larger than the
        // header.
        out.fill(0xAA);
        ASSERT_TRUE(AacHelper::makeAdtsHeader(row.profile, row.rate, row.channels, row.length,
                                              out.data(), out.size()));
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(row.bytes[i], out[i]) << "byte " << i;
        }
        EXPECT_EQ(0xAA, out[7]);
        EXPECT_TRUE(AacHelper::isAdts(out.data(), 7));
    }
}

TEST(AacHelperTest, AdtsHeaderRefusesShortOutputAndValuesThatDoNotFit) {
    struct Row {
        const char* what;
        int profile, rate, channels, length;
        unsigned size;
    };
    // Each row breaks one limit and keeps the other values valid. The limits follow the field
    // widths: 13 bits end at 8191, three channel bits at 7 and two profile bits at 3.
    const Row rows[] = {
        {"output of 6 bytes", 1, 44100, 2, 107, 6},
        {"length above 13 bits", 1, 44100, 2, 8192, 7},
        {"negative length", 1, 44100, 2, -1, 7},
        {"eight channels", 1, 44100, 8, 107, 7},
        {"negative channels", 1, 44100, -1, 107, 7},
        {"profile above 2 bits", 4, 44100, 2, 107, 7},
        {"negative profile", -1, 44100, 2, 107, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::array<uint8_t, 7> out;
        out.fill(0xAA);
        EXPECT_FALSE(AacHelper::makeAdtsHeader(row.profile, row.rate, row.channels, row.length,
                                               out.data(), row.size));
        // All checks must run before the first byte is stored, or a refusal would leave a partial
        // header.
        for (uint8_t b : out) {
            EXPECT_EQ(0xAA, b);
        }
    }
    EXPECT_FALSE(AacHelper::makeAdtsHeader(1, 44100, 2, 107, nullptr, 7));
}

TEST(AacHelperTest, IsAdts) {
    const uint8_t header[] = {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC};
    // The sync word is twelve one-bits: 0xFF and the upper half of the next byte. 0xF0 and 0xF1
    // therefore both pass, while 0xE1 and a first byte of 0xFE fail.
    const uint8_t syncF0[] = {0xFF, 0xF0, 0, 0, 0, 0, 0};
    const uint8_t syncE1[] = {0xFF, 0xE1, 0, 0, 0, 0, 0};
    const uint8_t noSync[] = {0xFE, 0xF1, 0, 0, 0, 0, 0};
    // A valid start is not enough; fewer than 7 bytes cannot hold a header.
    EXPECT_FALSE(AacHelper::isAdts(header, 6));
    EXPECT_TRUE(AacHelper::isAdts(header, 7));
    EXPECT_TRUE(AacHelper::isAdts(syncF0, 7));
    EXPECT_FALSE(AacHelper::isAdts(syncE1, 7));
    EXPECT_FALSE(AacHelper::isAdts(noSync, 7));
    EXPECT_FALSE(AacHelper::isAdts(nullptr, 7));
}

}  // namespace
