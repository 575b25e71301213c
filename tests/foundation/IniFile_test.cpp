/*
 * Checks how INI text is parsed, looked up, changed and written back. Most tests write a text to a
 * temporary file, load it, save it to a second file and compare the saved text byte for byte. The
 * parser keeps comments, spaces, repeated sections and unrecognised lines, so saving tidies the
 * layout without dropping them. Lookups then work on the names exactly as they were stored.
 */
#include "IniFile.h"

#include <gtest/gtest.h>


#include "MediaFixtures.h"
#include "file_helpers.h"

namespace {

using foundationtest::readAll;
using foundationtest::writeText;

class IniFileTest : public ::testing::Test {
protected:
    // Loads the text and returns what a save writes.
    std::string roundTrip(const std::string& text, comn::IniFile& ini) {
        // Input and output are different files, so the returned text can come from save alone. The
        // caller supplies ini and can examine the loaded content afterwards.
        writeText(dir_.file("in.ini"), text);
        EXPECT_TRUE(ini.load(dir_.file("in.ini").c_str()));
        EXPECT_TRUE(ini.save(dir_.file("out.ini").c_str()));
        return readAll(dir_.file("out.ini"));
    }

    testsupport::TempDir dir_;
};

const char kSource[] =
    "# engine settings\n"
    "; second header line\n"
    "loose=before any section\n"
    "\n"
    "[App]\n"
    "volume=80\n"
    "  name = padded \n"
    "url=rtsp://h/p?a=1=2\n"
    "\n"
    "# about video\n"
    "[ video ]\n"
    "just some text\n"
    "scale=1\n"
    "[App]\n"
    "volume=10\n"
    "[open\n"
    "   =blank key\n"
    "# the end\n";

// Compared with the source, entries before any section move under "[]", source blank lines go and
// one is put before each section. "# about video" ends up below the section line because it is
// stored with the next entry. "[open" gains a closing bracket and becomes "[[open]".
const char kSaved[] =
    "# engine settings\n"
    "; second header line\n"
    "\n"
    "[]\n"
    "loose=before any section\n"
    "\n"
    "[App]\n"
    "volume=80\n"
    "  name = padded \n"
    "url=rtsp://h/p?a=1=2\n"
    "\n"
    "[ video ]\n"
    "# about video\n"
    "just some text\n"
    "scale=1\n"
    "\n"
    "[App]\n"
    "volume=10\n"
    "\n"
    "[[open]\n"
    "   =blank key\n"
    "# the end\n";

TEST_F(IniFileTest, GoldenRoundTrip) {
    comn::IniFile ini;
    EXPECT_EQ(kSaved, roundTrip(kSource, ini));

    EXPECT_EQ("# engine settings\n; second header line\n", ini.header());
    // The two App sections stay separate: the five are the unnamed one, App, video, App and
    // "[open".
    ASSERT_EQ(5u, ini.getSectionCount());
    EXPECT_EQ("", ini.getSectionAt(0)->name);
    EXPECT_EQ("App", ini.getSectionAt(1)->name);
    // Spaces inside the brackets belong to the name.
    EXPECT_EQ(" video ", ini.getSectionAt(2)->name);
    EXPECT_EQ("App", ini.getSectionAt(3)->name);
    // Without a closing bracket the whole line is the name, including the opening one.
    EXPECT_EQ("[open", ini.getSectionAt(4)->name);

    const comn::IniFile::Section& app = *ini.getSectionAt(1);
    ASSERT_EQ(3u, app.entries.size());
    // Neither key nor value is trimmed, which lets a save reproduce "  name = padded " exactly.
    EXPECT_EQ("  name ", app.entries[1].key);
    EXPECT_EQ(" padded ", app.entries[1].value);
    EXPECT_EQ("url", app.entries[2].key);
    // The first "=" separates key and value; later ones stay in the value.
    EXPECT_EQ("rtsp://h/p?a=1=2", app.entries[2].value);

    const comn::IniFile::Section& video = *ini.getSectionAt(2);
    ASSERT_EQ(1u, video.entries.size());
    // Comments and lines without "=" collect until the next entry and are kept with it, even
    // across a section line.
    EXPECT_EQ("# about video\njust some text\n", video.entries[0].comment);

    // A second round trip is stable.
    comn::IniFile again;
    // Reading "[[open]" strips the outer pair and gives "[open" again, so the text no longer
    // changes.
    EXPECT_EQ(kSaved, roundTrip(kSaved, again));
}

TEST_F(IniFileTest, WindowsLineEndsAreStripped) {
    comn::IniFile ini;
    std::string crlf = kSource;
    // Inserting the "\r" pushes the "\n" to pos + 1, so the search resumes at pos + 2. A smaller
    // step would find the same line end again and never finish.
    for (size_t pos = 0; (pos = crlf.find('\n', pos)) != std::string::npos; pos += 2) {
        crlf.insert(pos, "\r");
    }
    EXPECT_EQ(kSaved, roundTrip(crlf, ini));
    std::string value;
    ASSERT_TRUE(ini.getValue("App", "volume", value));
    EXPECT_EQ("80", value);
}

TEST_F(IniFileTest, LastLineWithoutLineEnd) {
    comn::IniFile ini;
    // The last value is read in full and the save adds the missing line end. The blank line comes
    // before the first section even when there is no header.
    EXPECT_EQ("\n[A]\nk=v\n", roundTrip("[A]\nk=v", ini));
}

TEST_F(IniFileTest, LookupsAreExactAndFindTheFirst) {
    comn::IniFile ini;
    roundTrip(kSource, ini);
    EXPECT_TRUE(ini.hasSection("App"));
    EXPECT_FALSE(ini.hasSection("app"));
    EXPECT_FALSE(ini.hasSection("video"));
    EXPECT_TRUE(ini.hasSection(" video "));

    std::string value = "unchanged";
    EXPECT_TRUE(ini.getValue("App", "volume", value));
    // Of the two App sections the first answers, so the result is 80 and not 10.
    EXPECT_EQ("80", value);
    EXPECT_FALSE(ini.getValue("App", "Volume", value));
    // The stored key is "  name " with its spaces, so the plain name does not match.
    EXPECT_FALSE(ini.getValue("App", "name", value));
    EXPECT_FALSE(ini.getValue("Missing", "volume", value));
    EXPECT_EQ("80", value);

    EXPECT_TRUE(ini.getSection("App").hasKey("url"));
    EXPECT_FALSE(ini.getSection("App").hasKey("scale"));
}

TEST_F(IniFileTest, EmptyValueIsNotAValue) {
    comn::IniFile ini;
    ini.setValue("S", "k", "");
    std::string value = "kept";
    // An entry with an empty value reads like a missing one, and the target keeps its text.
    EXPECT_FALSE(ini.getValue("S", "k", value));
    EXPECT_EQ("kept", value);
}

TEST_F(IniFileTest, SettersCreateWhatIsMissing) {
    comn::IniFile ini;
    ini.setValue("B", "x", "1");
    ini.setValue("A", "y", "2");
    // Setting an existing key replaces its value in place, so x stays ahead of z in the saved
    // text. Sections likewise keep the order in which they were created, B before A.
    ini.setValue("B", "x", "3");
    ini.setValue("B", "z", "4");
    // Asking for a section or entry by reference creates it when missing, so this is no harmless
    // lookup: the empty entry is saved as "w=".
    comn::IniFile::Entry& entry = ini.getSection("C").getEntry("w");
    EXPECT_EQ("", entry.value);
    EXPECT_EQ(3u, ini.getSectionCount());
    ASSERT_TRUE(ini.save(dir_.file("new.ini").c_str()));
    EXPECT_EQ("\n[B]\nx=3\nz=4\n\n[A]\ny=2\n\n[C]\nw=\n", readAll(dir_.file("new.ini")));
}

TEST_F(IniFileTest, FailuresLeaveTheContent) {
    comn::IniFile ini;
    roundTrip(kSource, ini);
    EXPECT_FALSE(ini.load(dir_.file("missing.ini").c_str()));
    EXPECT_FALSE(ini.load(dir_.path().c_str()));
    EXPECT_FALSE(ini.load(nullptr));
    // None of the failed loads, whether from a missing file, a directory or a null path, has
    // cleared what was loaded before.
    EXPECT_EQ(5u, ini.getSectionCount());
    EXPECT_FALSE(ini.save(dir_.file("no/such/dir.ini").c_str()));
    EXPECT_FALSE(ini.save(dir_.path().c_str()));
    EXPECT_FALSE(ini.save(nullptr));
    EXPECT_FALSE(ini.save("/dev/full"));  // opens, but the write fails
}

TEST_F(IniFileTest, CommentOnlyAndEmptyFiles) {
    comn::IniFile a;
    // With no entry or section to follow, the comments become the header and no section is
    // created.
    EXPECT_EQ("# one\n# two\n", roundTrip("# one\n# two\n", a));
    EXPECT_EQ(0u, a.getSectionCount());

    comn::IniFile b;
    EXPECT_EQ("", roundTrip("", b));
    EXPECT_EQ(0u, b.getSectionCount());

    // A section line with nothing under it and no name is dropped.
    comn::IniFile c;
    // An empty section with a name is kept, as "[A]" shows.
    EXPECT_EQ("\n[A]\n", roundTrip("[]\n[A]\n", c));
}

}  // namespace
