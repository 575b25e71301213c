#include "Utf8.h"

#include <gtest/gtest.h>

#include <string>

using pranel::decodeUtf8;

TEST(Utf8, DecodesAndReplacesInvalidBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string expected;
    };
    const Case cases[] = {
        {"ascii", "Ab 1", U"Ab 1"},
        {"two, three and four byte forms", "\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80", U"\u00E4\u4E2D\U0001F600"},
        {"stray continuation byte", "a\x80" "b", U"a\uFFFDb"},
        {"0xFF", "\xFF", U"\uFFFD"},
        {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"sequence cut by the end", "x\xE4\xB8", U"x\uFFFD\uFFFD"},
        {"sequence cut by another lead", "\xE4" "a", U"\uFFFDa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeUtf8(c.bytes.c_str(), c.bytes.size() + 1), c.expected);
    }
}

TEST(Utf8, StopsAtZeroOrAtTheByteLimit) {
    EXPECT_EQ(decodeUtf8("abc\0def", 8), U"abc");
    // Unterminated field: never read past the limit, and a sequence split by it is invalid.
    const char field[4] = {'a', 'b', '\xE4', '\xB8'};
    EXPECT_EQ(decodeUtf8(field, sizeof field), U"ab\uFFFD\uFFFD");
    EXPECT_EQ(decodeUtf8(field, 2), U"ab");
    EXPECT_EQ(decodeUtf8(nullptr, 10), U"");
}
