/*
 * Pins down the string helpers at their edges: text that just fits or just does not, empty input,
 * missing separators and output that overlaps the input. Most checks are tables of input and
 * expected result. Where a helper may leave its output alone, the output starts with a marker
 * value, so that an untouched result can be told from a written one. The last test writes real
 * files in a temporary directory.
 */
#include "StringUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "MediaFixtures.h"
#include "file_helpers.h"

namespace {

using foundationtest::readAll;

// The attribute makes the compiler check the arguments against the format, which is parameter 3,
// with the values starting at 4. It stands on a separate declaration because GCC does not accept
// it there on a definition.
int formatInto(char** buffer, int size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int formatInto(char** buffer, int size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = comn::formatV(buffer, size, fmt, args);
    va_end(args);
    return n;
}

TEST(StringUtilTest, FormatReturnsTextsOfAnyLengthWhole) {
    EXPECT_EQ("video:1,2,3", comn::format("video:%d,%d,%s", 1, 2, "3"));
    EXPECT_EQ("", comn::format("%s", ""));
    // The lengths lie just below, at and just above 2048, then far beyond it, to catch a text cut
    // at a buffer border.
    for (size_t n : {2047u, 2048u, 2049u, 100000u}) {
        std::string text(n, 'q');
        EXPECT_EQ(text, comn::format("%s", text.c_str())) << n;
    }
}

TEST(StringUtilTest, FormatVUsesTheCallersBufferWhileTheTextFits) {
    char own[8];
    char* buffer = own;
    // Seven characters and the terminator fill the 8 bytes exactly, so the pointer stays on the
    // caller's array.
    EXPECT_EQ(7, formatInto(&buffer, sizeof(own), "%s", "1234567"));
    EXPECT_EQ(own, buffer);
    EXPECT_STREQ("1234567", own);

    // Eight characters need 9 bytes, so the pointer is moved to allocated memory that the caller
    // must free. Comparing it with own tells the two cases apart.
    EXPECT_EQ(8, formatInto(&buffer, sizeof(own), "%s", "12345678"));
    ASSERT_NE(own, buffer);
    EXPECT_STREQ("12345678", buffer);
    free(buffer);

    // No buffer of the caller's at all.
    buffer = nullptr;
    EXPECT_EQ(3, formatInto(&buffer, 0, "%d", 123));
    ASSERT_NE(nullptr, buffer);
    EXPECT_STREQ("123", buffer);
    free(buffer);
}

TEST(StringUtilTest, FromStringReadsTheLeadingNumberOrKeepsTheOutput) {
    struct Row {
        const char* text;
        int expected;
    };
    // 99 marks an output left as it was: no leading number, or one too large for an int such as
    // 99999999999. Text behind a number is ignored.
    const Row rows[] = {
        {"42", 42}, {"  -7", -7}, {"12abc", 12}, {"abc", 99}, {"", 99}, {" ", 99}, {"99999999999", 99}, {"+3x", 3},
    };
    for (const Row& row : rows) {
        int out = 99;
        comn::fromString(row.text, out);
        EXPECT_EQ(row.expected, out) << row.text;
    }
    int64_t big = 0;
    comn::fromString("9000000000", big);
    EXPECT_EQ(9000000000LL, big);
    double d = 1.5;
    comn::fromString("0.25s", d);
    EXPECT_DOUBLE_EQ(0.25, d);
    comn::fromString("x", d);
    EXPECT_DOUBLE_EQ(0.25, d);
}

TEST(StringUtilTest, BoolTexts) {
    EXPECT_EQ("1", comn::toString(true));
    EXPECT_EQ("0", comn::toString(false));
    for (const char* text : {"", "0", "false", "False", "FALSE"}) {
        EXPECT_FALSE(comn::toBool(text)) << text;
    }
    // Only the spellings in the list above are false. Everything else is true, even "no", the
    // mixed case "fAlse" and a zero behind a blank.
    for (const char* text : {"true", "yes", "1", "no", "fAlse", " 0"}) {
        EXPECT_TRUE(comn::toBool(text)) << text;
    }
}

TEST(StringUtilTest, PrefixesAndSuffixes) {
    EXPECT_TRUE(comn::startsWith("source.probesize", "source"));
    EXPECT_TRUE(comn::startsWith("abc", ""));
    EXPECT_TRUE(comn::startsWith("abc", "abc"));
    EXPECT_FALSE(comn::startsWith("ab", "abc"));
    EXPECT_FALSE(comn::startsWith("Source", "source"));
    EXPECT_TRUE(comn::endsWith("clip.pkt", ".pkt"));
    EXPECT_FALSE(comn::endsWith("pkt", ".pkt"));
    EXPECT_FALSE(comn::endsWith("clip.PKT", ".pkt"));
}

TEST(StringUtilTest, SplitFirstAndLast) {
    struct Row {
        const char* text;
        bool first;
        bool found;
        const char* head;
        const char* tail;
    };
    const Row rows[] = {
        {"clip.tar.gz", true, true, "clip", "tar.gz"},
        {"clip.tar.gz", false, true, "clip.tar", "gz"},
        {"noseparator", true, false, "noseparator", ""},
        {"noseparator", false, false, "noseparator", ""},
        {".hidden", true, true, "", "hidden"},
        {"trailing.", false, true, "trailing", ""},
        {"", true, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + (row.first ? " first" : " last"));
        std::string head = "old", tail = "old";
        // Without a separator the whole text becomes the head and the tail is emptied, so neither
        // keeps "old".
        bool found = row.first ? comn::splitFirst(row.text, '.', head, tail) : comn::splitLast(row.text, '.', head, tail);
        EXPECT_EQ(row.found, found);
        EXPECT_EQ(row.head, head);
        EXPECT_EQ(row.tail, tail);
    }
    // The output may be the input itself.
    std::string text = "a.b.c", tail;
    // The head overwrites the input here, so the tail "b.c" must not be lost when text shrinks to
    // "a".
    EXPECT_TRUE(comn::splitFirst(text, '.', text, tail));
    EXPECT_EQ("a", text);
    EXPECT_EQ("b.c", tail);
}

TEST(StringUtilTest, ToLowerTouchesOnlyAsciiLetters) {
    // The last two bytes are a capital letter in UTF-8; changing either of them would damage the
    // character.
    std::string text = "MiXeD 123 _Z\xC3\x84";
    comn::toLower(text);
    EXPECT_EQ("mixed 123 _z\xC3\x84", text);
}

TEST(StringUtilTest, FirstWord) {
    EXPECT_EQ("true", comn::firstWord("true"));
    EXPECT_EQ("true", comn::firstWord(" \ttrue now"));
    EXPECT_EQ("a,b", comn::firstWord("a,b c"));
    EXPECT_EQ("", comn::firstWord("  \t "));
    EXPECT_EQ("", comn::firstWord(""));
}

TEST(StringUtilTest, CopyStringCutsAndTerminates) {
    char buffer[5];
    memset(buffer, 'x', sizeof(buffer));
    // Five bytes hold four characters and the terminator, so "0123" remains. Cutting still returns
    // 0, so the result does not tell the caller that text was lost.
    EXPECT_EQ(0, comn::copyString(buffer, sizeof(buffer), "0123456789"));
    EXPECT_STREQ("0123", buffer);
    EXPECT_EQ(0, comn::copyString(buffer, sizeof(buffer), "ab"));
    EXPECT_STREQ("ab", buffer);
    EXPECT_EQ(0, comn::copyString(buffer, 1, "ab"));
    EXPECT_STREQ("", buffer);

    buffer[0] = 'k';
    // With size 0 there is no room even for the terminator: the call fails and must leave the
    // buffer untouched.
    EXPECT_NE(0, comn::copyString(buffer, 0, "ab"));
    EXPECT_EQ('k', buffer[0]);
    EXPECT_NE(0, comn::copyString(nullptr, 5, "ab"));
}

TEST(StringUtilTest, WriteFileReplacesOrAppends) {
    testsupport::TempDir dir;
    std::string path = dir.file("out.bin");
    const char bytes[] = {'a', '\0', 'b'};
    ASSERT_TRUE(comn::writeFile(bytes, 3, path.c_str(), false));
    ASSERT_TRUE(comn::writeFile("cd", 2, path.c_str(), true));
    // The count of 5 is needed because the text holds a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(std::string("a\0bcd", 5), readAll(path));
    ASSERT_TRUE(comn::writeFile("z", 1, path.c_str(), false));
    EXPECT_EQ("z", readAll(path));

    EXPECT_FALSE(comn::writeFile("z", 1, dir.file("missing/out.bin").c_str(), false));
    // The path names the directory itself, which cannot be opened for writing.
    EXPECT_FALSE(comn::writeFile("z", 1, dir.path().c_str(), false));
    // The write itself fails: the device is full.
    EXPECT_FALSE(comn::writeFile("z", 1, "/dev/full", true));
}

}  // namespace
