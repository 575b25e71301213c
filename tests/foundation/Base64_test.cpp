/*
 * Checks Base64 encoding and decoding against published vectors, a long round trip and the limits
 * on output size. The encoder returns its output pointer or null and ends the text with a zero
 * byte; the decoder returns a byte count or -1 and adds no terminator. Both take explicit lengths.
 */
#include "Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
};

TEST(Base64Test, RfcVectorsBothWays) {
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(v.plain);
        char out[32];
        // With the buffer prefilled, the string comparison below succeeds only if the encoder
        // wrote its own terminator.
        memset(out, '#', sizeof(out));
        ASSERT_EQ(out, comn::base64Encode(out, sizeof(out), bytes(v.plain), strlen(v.plain)));
        EXPECT_STREQ(v.encoded, out);

        uint8_t decoded[32];
        int n = comn::base64Decode(decoded, sizeof(decoded), v.encoded, strlen(v.encoded));
        ASSERT_EQ(static_cast<int>(strlen(v.plain)), n);
        EXPECT_EQ(v.plain, std::string(reinterpret_cast<char*>(decoded), n));
    }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
    // 769 bytes leave one over after groups of three, so the text ends in two padding characters.
    std::vector<uint8_t> input(256 * 3 + 1);
    for (size_t i = 0; i < input.size(); ++i) {
        // Multiplying by 7, which is odd, makes each run of 256 positions visit every byte value
        // once; the second term shifts the pattern from run to run.
        input[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    std::vector<char> text(4 * ((input.size() + 2) / 3) + 1);
    ASSERT_NE(nullptr, comn::base64Encode(text.data(), text.size(), input.data(), input.size()));
    EXPECT_EQ(text.size() - 1, strlen(text.data()));
    std::vector<uint8_t> back(input.size());
    ASSERT_EQ(static_cast<int>(input.size()), comn::base64Decode(back.data(), back.size(), text.data(), strlen(text.data())));
    EXPECT_EQ(input, back);
}

TEST(Base64Test, EncodeOutputSizeLimit) {
    for (size_t n = 0; n <= 7; ++n) {
        SCOPED_TRACE(n);
        // Four characters for each started group of three bytes, plus the terminator: n = 4 needs
        // 4 * 2 + 1 = 9. Even n = 0 needs one byte.
        const size_t needed = 4 * ((n + 2) / 3) + 1;
        std::vector<char> out(needed + 4, '#');
        EXPECT_NE(nullptr, comn::base64Encode(out.data(), needed, bytes("abcdefg"), n));
        EXPECT_EQ(needed - 1, strlen(out.data()));
        // The spare bytes behind the stated size must stay untouched.
        EXPECT_EQ('#', out[needed]);
        EXPECT_EQ(nullptr, comn::base64Encode(out.data(), needed - 1, bytes("abcdefg"), n));
    }
    char out[8];
    EXPECT_EQ(nullptr, comn::base64Encode(nullptr, 8, bytes("a"), 1));
    // The claimed length is far beyond the one-letter source, so the call has to refuse on size
    // before it reads any input.
    EXPECT_EQ(nullptr, comn::base64Encode(out, sizeof(out), bytes("a"), 0x3FFFFFFF));
}

TEST(Base64Test, DecodeRejectsForeignCharacters) {
    uint8_t out[16];
    // Line breaks and spaces are not skipped, the URL-safe characters "-" and "_" are not part of
    // this alphabet, and a byte above 127 must not be looked up as if it were valid.
    for (const char* text : {"Zm9v\nYmFy", "Zm9v YmFy", "Zm9v-mFy", "Zm9v_mFy", "Zm9\x80"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(-1, comn::base64Decode(out, sizeof(out), text, strlen(text)));
    }
}

TEST(Base64Test, DecodeStopsAtPaddingAndAtTheLength) {
    uint8_t out[16];
    EXPECT_EQ(0, comn::base64Decode(out, sizeof(out), "Zm9v", 0));
    EXPECT_EQ(0, comn::base64Decode(out, sizeof(out), "====", 4));
    // Whatever follows the first "=" is not read.
    EXPECT_EQ(1, comn::base64Decode(out, sizeof(out), "Zg==!!!", 7));
    EXPECT_EQ('f', out[0]);
    // Only the given length counts: "Zm9vYmFy" cut to 6 characters is "foo" and half of "b".
    EXPECT_EQ(4, comn::base64Decode(out, sizeof(out), "Zm9vYmFy", 6));
    // Six characters carry 36 bits, which is four whole bytes; the remaining four bits are
    // dropped.
    EXPECT_EQ(0, memcmp(out, "foob", 4));
    // Missing padding decodes the complete bytes.
    EXPECT_EQ(2, comn::base64Decode(out, sizeof(out), "Zm8", 3));
}

TEST(Base64Test, DecodeIntoTooSmallAnOutputFails) {
    uint8_t out[6];
    memset(out, 0, sizeof(out));
    // Eight characters without padding decode to exactly 6 bytes, so 6 fits and 5 does not. No
    // room is needed for a terminator.
    EXPECT_EQ(6, comn::base64Decode(out, 6, "Zm9vYmFy", 8));
    EXPECT_EQ(-1, comn::base64Decode(out, 5, "Zm9vYmFy", 8));
    EXPECT_EQ(-1, comn::base64Decode(out, 0, "Zg==", 4));
    EXPECT_EQ(-1, comn::base64Decode(nullptr, 0, "Zg==", 4));
}

}  // namespace
