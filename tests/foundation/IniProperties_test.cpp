/*
 * Checks typed access to INI settings by a single dotted key. A key is split into section and
 * entry, get fetches the text, and the typed readers turn it into a number or bool or fall back to
 * the caller's default; the typed writers format a value and hand it to set. Most tests start from
 * the same small file, loaded afresh for each. The last one replaces get and set with a map to
 * show that typed access passes through these two virtual methods.
 */
#include "IniProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "MediaFixtures.h"
#include "file_helpers.h"

namespace {

using foundationtest::readAll;
using foundationtest::writeText;

const char kIni[] =
    "[App]\n"
    "volume=80\n"
    "two=first second\n"
    "empty=\n"
    "num=12abc\n"
    "word=abc\n"
    "big=9000000000\n"
    "ratio=0.75\n"
    "b_False=False\n"
    "b_no=no\n"
    "b_2=2\n"
    "b_false=false\n"
    "b_0=0\n"
    "[video]\n"
    "scale=2\n"
    "[a]\n"
    "b.c=deep\n";

class IniPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("Sorvan.ini");
        writeText(path_, kIni);
        // A failed assertion in SetUp makes GoogleTest skip the test body, so no test runs against
        // settings that were not loaded.
        ASSERT_TRUE(props_.load(path_.c_str()));
    }

    testsupport::TempDir dir_;
    std::string path_;
    comn::IniProperties props_;
};

TEST(IniPropertiesSplitKey, Table) {
    struct Row {
        const char* key;
        bool ok;
        const char* section;
        const char* name;
    };
    // The split is at the first dot, so "a.b.c" means entry "b.c" in section "a". A key without a
    // dot belongs to section App. A dot at either end leaves that side empty but is still valid.
    const Row rows[] = {
        {"video.scale", true, "video", "scale"}, {"volume", true, "App", "volume"}, {"a.b.c", true, "a", "b.c"},
        {".x", true, "", "x"},                   {"x.", true, "x", ""},             {"", false, "old", "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // Both start as "old" to show that a refused key leaves them untouched.
        std::string section = "old", name = "old";
        EXPECT_EQ(row.ok, comn::IniProperties::splitKey(row.key, section, name));
        EXPECT_EQ(row.section, section);
        EXPECT_EQ(row.name, name);
    }
}

TEST_F(IniPropertiesTest, KeysAddressSectionsAndEntries) {
    EXPECT_EQ(path_, props_.getFileName());
    EXPECT_EQ(2, props_.getInt("video.scale", 0));
    EXPECT_EQ(80, props_.getInt("volume", 0));
    EXPECT_EQ(80, props_.getInt("App.volume", 0));
    EXPECT_EQ("deep", props_.getString("a.b.c", ""));
    EXPECT_TRUE(props_.exist("a.b.c"));
    // This asks section "a" for an entry "b"; the existing "b.c" is no match for it.
    EXPECT_FALSE(props_.exist("a.b"));
    // Section names are compared with their case.
    EXPECT_FALSE(props_.exist("Video.scale"));
    EXPECT_FALSE(props_.exist("missing.scale"));
}

TEST_F(IniPropertiesTest, ReadsTakeTheFirstWord) {
    std::string value = "unchanged";
    // The value is stored as "first second", but reading stops at the space.
    EXPECT_TRUE(props_.get("two", value));
    EXPECT_EQ("first", value);
    EXPECT_EQ("first", props_.getString("two", "def"));
    // An empty value counts as found here and overwrites the target, unlike in IniFile::getValue,
    // which reports it as missing.
    EXPECT_TRUE(props_.get("empty", value));
    EXPECT_EQ("", value);
    value = "unchanged";
    EXPECT_FALSE(props_.get("absent", value));
    EXPECT_EQ("unchanged", value);
    EXPECT_EQ("def", props_.getString("absent", "def"));

    // The key has no dot, so it goes to App, and the typed reads see the first word, 42.
    props_.set("spaced", "42 7");
    EXPECT_EQ(42, props_.getInt("spaced", 0));
    EXPECT_EQ(42, props_.getInt64("spaced", 0));
    EXPECT_DOUBLE_EQ(42.0, props_.getDouble("spaced", 0));
}

TEST_F(IniPropertiesTest, TypedReads) {
    // Digits at the start are enough: "12abc" reads as 12. Text without leading digits, and an
    // empty value, give the default.
    EXPECT_EQ(12, props_.getInt("num", -1));
    EXPECT_EQ(-1, props_.getInt("word", -1));
    EXPECT_EQ(-1, props_.getInt("empty", -1));
    EXPECT_EQ(-1, props_.getInt("absent", -1));
    EXPECT_EQ(-1, props_.getInt("big", -1));  // does not fit an int
    // 9000000000 is above the int maximum of 2147483647, so getInt falls back to its default while
    // the 64-bit read returns it whole.
    EXPECT_EQ(9000000000LL, props_.getInt64("big", -1));
    EXPECT_EQ(12, props_.getInt64("num", -1));
    EXPECT_DOUBLE_EQ(0.75, props_.getDouble("ratio", -1));
    EXPECT_DOUBLE_EQ(-1, props_.getDouble("word", -1));
}

TEST_F(IniPropertiesTest, BoolReads) {
    struct Row {
        const char* key;
        bool def;
        bool expected;
    };
    // False is exactly "false", "0" or an empty value, with case mattering, so "False" and even
    // "no" read as true. The default applies when the key is absent. In the rows with a present
    // key it is the opposite of the expected result, so it cannot pass for a real read.
    const Row rows[] = {
        {"b_False", false, true}, {"b_no", false, true},  {"b_2", false, true},   {"word", false, true},
        {"b_false", true, false}, {"b_0", true, false},   {"empty", true, false}, {"absent", true, true},
        {"absent", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, props_.getBool(row.key, row.def)) << row.key;
    }
}

TEST_F(IniPropertiesTest, TypedWrites) {
    props_.setInt("i", -5);
    props_.setInt64("l", -9000000000LL);
    props_.setBool("t", true);
    props_.setBool("f", false);
    EXPECT_EQ("-5", props_.getString("i", ""));
    EXPECT_EQ("-9000000000", props_.getString("l", ""));
    // Written as "1" and "0" rather than as words; getBool reads "0" as false.
    EXPECT_EQ("1", props_.getString("t", ""));
    EXPECT_EQ("0", props_.getString("f", ""));
}

TEST_F(IniPropertiesTest, DoublesAreWrittenShortestAndReadBackExactly) {
    struct Row {
        double value;
        const char* text;
    };
    // The text uses as many digits as are needed to get the same double back: 0.1 needs one, while
    // 0.1 + 0.2 is a slightly different double and needs seventeen.
    const Row rows[] = {
        {0.1, "0.1"}, {1.0, "1"}, {-2.5, "-2.5"}, {1234567.0, "1234567"}, {1234567.125, "1234567.125"},
        {1e21, "1e+21"}, {0.1 + 0.2, "0.30000000000000004"}, {1.0 / 3, "0.3333333333333333"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        props_.setDouble("d", row.value);
        EXPECT_EQ(row.text, props_.getString("d", ""));
        // Compared for exact equality, not within a tolerance, since no bit may be lost on the way
        // through text.
        EXPECT_EQ(row.value, props_.getDouble("d", 0));
    }
}

TEST_F(IniPropertiesTest, KeysAndSections) {
    std::vector<std::string> sections{"before"};
    // Names are added behind what the vector already holds, in the order of the file, so callers
    // wanting a fresh list must clear it first.
    props_.getSections(sections);
    EXPECT_EQ((std::vector<std::string>{"before", "App", "video", "a"}), sections);

    std::vector<std::string> keys;
    EXPECT_EQ(1u, props_.getKeys("video", keys));
    // The result counts the keys found by this call, while the vector collects over calls: 1 and 1
    // returned, two keys held.
    EXPECT_EQ(1u, props_.getKeys("a", keys));
    EXPECT_EQ((std::vector<std::string>{"scale", "b.c"}), keys);
    EXPECT_EQ(0u, props_.getKeys("missing", keys));
    EXPECT_EQ(2u, keys.size());
}

TEST_F(IniPropertiesTest, SaveWithoutPathWritesTheLoadedFile) {
    ASSERT_TRUE(props_.set("video.scale", "3"));
    // Section player is not in the loaded file, so set creates it along with the entry.
    ASSERT_TRUE(props_.set("player.record", "x.mp4"));
    ASSERT_TRUE(props_.save(nullptr));
    // A second object reads the file from disk, so its answers cannot come from memory.
    comn::IniProperties again;
    ASSERT_TRUE(again.load(path_.c_str()));
    // The changed and added values are there, and volume, which was not touched, survived the
    // save.
    EXPECT_EQ(3, again.getInt("video.scale", 0));
    EXPECT_EQ("x.mp4", again.getString("player.record", ""));
    EXPECT_EQ(80, again.getInt("volume", 0));

    EXPECT_TRUE(props_.save(dir_.file("copy.ini").c_str()));
    EXPECT_EQ(readAll(path_), readAll(dir_.file("copy.ini")));
}

TEST_F(IniPropertiesTest, UnreadableFileKeepsTheContent) {
    EXPECT_FALSE(props_.load(dir_.file("missing.ini").c_str()));
    // The earlier content is still in use after a failed load.
    EXPECT_EQ(80, props_.getInt("volume", 0));
    // Saving does not create missing directories.
    EXPECT_FALSE(props_.save(dir_.file("no/dir/x.ini").c_str()));
}

TEST_F(IniPropertiesTest, EmptyKeyAddressesTheUnnamedEntryOfTheUnnamedSection) {
    // Nothing answers at first because kIni opens with a section line, so no entry stands outside
    // a named section.
    EXPECT_FALSE(props_.exist(""));
    props_.set("", "v");
    EXPECT_TRUE(props_.exist(""));
    EXPECT_EQ("v", props_.getString("", ""));
    std::vector<std::string> keys;
    EXPECT_EQ(1u, props_.getKeys("", keys));
}

// Every typed access goes through get and set.
class RecordingProperties : public comn::IniProperties {
public:
    // Returns the stored text whole and, like the base class, leaves the target alone when the key
    // is absent.
    bool get(const std::string& key, std::string& value) override {
        auto it = values.find(key);
        if (it == values.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    // The key is stored undivided, so the map shows exactly what the typed writers passed on.
    bool set(const std::string& key, const std::string& value) override {
        values[key] = value;
        return true;
    }
    std::map<std::string, std::string> values;
};

TEST(IniPropertiesOverride, TypedAccessGoesThroughGetAndSet) {
    RecordingProperties props;
    props.setInt("i", 3);
    props.setBool("b", true);
    props.setInt64("l", 4);
    props.setDouble("d", 0.5);
    // Comparing the whole map also proves that no other key was written.
    EXPECT_EQ((std::map<std::string, std::string>{{"i", "3"}, {"b", "1"}, {"l", "4"}, {"d", "0.5"}}), props.values);
    // The value goes straight into the map and no file is loaded, so the reads below can find 17
    // only through the overridden get.
    props.values["x"] = "17";
    EXPECT_EQ(17, props.getInt("x", 0));
    EXPECT_EQ(17, props.getInt64("x", 0));
    EXPECT_DOUBLE_EQ(17, props.getDouble("x", 0));
    // "17" is none of the texts that mean false, so it reads as true.
    EXPECT_TRUE(props.getBool("x", false));
    EXPECT_EQ("17", props.getString("x", ""));
}

}  // namespace
