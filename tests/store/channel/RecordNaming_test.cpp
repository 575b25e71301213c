/*
 * Checks how recording paths are built, numbered and held. One part feeds name parts and a fixed
 * time to makeFilePath and compares the whole path, then tests the extension, expansion and
 * side-path helpers on their own. The other part drives ReservedPaths, which gives out a path that
 * is neither on disk nor already reserved, moving to numbered forms when the wanted one is taken.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "FileUtil.h"
#include "MediaFixtures.h"
#include "RecordNaming.h"
#include "ResultCodes.h"

namespace {

using av::RecordNameParts;
using av::RecordNaming;

// 9 March 2024 14:05:07.
struct tm sampleTime()
{
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March. Weekday and day of year stay 0,
    // so a pattern with %a or %j would not fit this date.
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 7;
    return t;
}

RecordNameParts defaults()
{
    RecordNameParts parts;
    parts.name = "N";
    parts.recordDir = "/D";
    return parts;
}

TEST(RecordNamingTest, PathsFromPatternsNamesAndSettings)
{
    struct Case {
        const char* what;
        RecordNameParts parts;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"defaults: an empty alias is a safe sub-directory", defaults(), "/D/_/N_20240309_140507.raw"});
    {
        RecordNameParts p = defaults();
        p.storePattern = "%Y%m%d_%H%M%S.mp4";
        p.deviceSubDir = false;
        p.fileFormat = 2;
        p.dirPattern = "%Y_%m_%d";
        p.fileNamePattern = "{c}_%H_%M_%S";
        cases.push_back({"the engine's settings", p, "/D/2024_03_09/N_14_05_07.mp4"});
    }
    {
        RecordNameParts p = defaults();
        p.storePattern = "%Y%m%d_%H%M%S.mp4";
        p.deviceSubDir = false;
        // Format 1 alone would give .ts, but the pattern's own .mp4 stands and nothing is added.
        p.fileFormat = 1;
        cases.push_back({"a pattern with its own extension", p, "/D/20240309_140507.mp4"});
    }
    {
        RecordNameParts p = defaults();
        // The text after the last dot, 64_20240309_140507, must not pass for an extension, or the
        // file would get no .mp4.
        p.name = "192.168.1.64";
        p.alias = "gate";
        p.fileFormat = 2;
        cases.push_back({"a dotted name still gets the extension", p, "/D/gate/192.168.1.64_20240309_140507.mp4"});
    }
    {
        RecordNameParts p = defaults();
        p.alias = "a.b";
        p.fileNamePattern = "{n}_{x}";
        p.placeholders["{x}"] = "v1.2";
        p.fileFormat = 3;
        cases.push_back({"dotted alias and value", p, "/D/a.b/a.b_v1.2.ps"});
    }
    {
        RecordNameParts p = defaults();
        p.dirPattern = "%Y/%m/%d";
        cases.push_back({"a '/' of the dir pattern joins one level", p, "/D/2024_03_09/N_20240309_140507.raw"});
    }
    {
        RecordNameParts p = defaults();
        p.name = "cam/1";
        p.alias = "site/x";
        cases.push_back({"a '/' in a name or alias", p, "/D/site_x/cam_1_20240309_140507.raw"});
    }
    {
        RecordNameParts p = defaults();
        p.name = "..";
        p.alias = "..";
        p.fileNamePattern = "{c}";
        cases.push_back({"names that are '..'", p, "/D/_/_.raw"});
    }
    {
        RecordNameParts p = defaults();
        p.alias = ".";
        // {n} yields "_" for the alias ".", the slash turns into "_" and {d} yields N, which makes
        // "__N". The slashes in the value of {x} also become "_", so its dots stay inside one file
        // name.
        p.dirPattern = "{n}/{d}";
        p.fileNamePattern = "{x}";
        p.placeholders["{x}"] = "../../etc/passwd";
        cases.push_back({"traversal through a dir pattern and a value", p, "/D/__N/.._.._etc_passwd.raw"});
    }
    {
        RecordNameParts p = defaults();
        p.alias = "al";
        p.dirPattern = "{x}_%Y";
        p.placeholders["{x}"] = "v";
        cases.push_back({"placeholders apply to file names only; a dir pattern wins over the alias", p,
                         "/D/{x}_2024/N_20240309_140507.raw"});
    }
    {
        RecordNameParts p = defaults();
        p.fileNamePattern = "{a}-{n}";
        // {a} is replaced first, and the "{b}" it brings in is then replaced by B; {n} is "_"
        // because the alias is empty.
        p.placeholders["{a}"] = "{b}";
        p.placeholders["{b}"] = "B";
        p.fileFormat = 7;
        cases.push_back({"a value holding a later key; format 7", p, "/D/_/B-_.av"});
    }
    {
        RecordNameParts p = defaults();
        // The time has to be expanded before the name goes in; the other way round %d would turn
        // into 09.
        p.name = "50%d";
        cases.push_back({"'%' in a name stays", p, "/D/_/50%d_20240309_140507.raw"});
    }
    const struct tm t = sampleTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = RecordNaming::makeFilePath(c.parts, t);
        EXPECT_EQ(c.expected, path);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test on the path getFullPath returns.
        EXPECT_EQ(0u, comn::getFullPath(path).rfind("/D/", 0)) << "left the record directory";
    }
}

TEST(RecordNamingTest, ExtensionsAndExpansionLimits)
{
    EXPECT_EQ(".raw", RecordNaming::getFileExt(0));
    EXPECT_EQ(".ts", RecordNaming::getFileExt(1));
    EXPECT_EQ(".mp4", RecordNaming::getFileExt(2));
    EXPECT_EQ(".ps", RecordNaming::getFileExt(3));
    EXPECT_EQ(".av", RecordNaming::getFileExt(-1));
    const struct tm t = sampleTime();
    // The text would grow to 1027 characters, and the result is empty rather than cut short; 1023
    // characters still pass.
    EXPECT_EQ("", RecordNaming::expandTime(std::string(1023, 'x') + "%Y", t));
    EXPECT_EQ(std::string(1023, 'x'), RecordNaming::expandTime(std::string(1023, 'x'), t));
    EXPECT_EQ("", RecordNaming::expandTime("", t));
    EXPECT_EQ("_", RecordNaming::safeValue(""));
    EXPECT_EQ("_", RecordNaming::safeValue("."));
    EXPECT_EQ("...", RecordNaming::safeValue("..."));
}

TEST(RecordNamingTest, NumberedAndSidePathsChangeOnlyTheFileName)
{
    EXPECT_EQ("/d/a_1.mp4", RecordNaming::numberedPath("/d/a.mp4", 1));
    EXPECT_EQ("/d/a.b_3.ts", RecordNaming::numberedPath("/d/a.b.ts", 3));
    EXPECT_EQ("/d.x/a_2", RecordNaming::numberedPath("/d.x/a", 2));
    EXPECT_EQ("/d/a.json", RecordNaming::sideFilePath("/d/a.mp4"));
    EXPECT_EQ("/d.x/a.json", RecordNaming::sideFilePath("/d.x/a"));  // never a file outside its directory
    EXPECT_EQ("a.json", RecordNaming::sideFilePath("a"));
}

TEST(ReservedPathsTest, PathsAreUniqueOnDiskAndAmongReservations)
{
    testsupport::TempDir tmp;
    av::ReservedPaths reserved;
    const std::string path = tmp.file("cam_20240309_140507.mp4");
    std::string out;
    ASSERT_EQ(av::result::kOk, reserved.reserve(path, out));
    EXPECT_EQ(path, out);
    // The test has created no file yet, so the reservation alone pushes this request on to _1.
    ASSERT_EQ(av::result::kOk, reserved.reserve(path, out));
    EXPECT_EQ(tmp.file("cam_20240309_140507_1.mp4"), out);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next request, which therefore skips _2.
    std::ofstream(tmp.file("cam_20240309_140507_2.mp4")) << "x";
    ASSERT_EQ(av::result::kOk, reserved.reserve(path, out));
    EXPECT_EQ(tmp.file("cam_20240309_140507_3.mp4"), out);
    EXPECT_TRUE(reserved.isReserved(path));
    EXPECT_EQ(3u, reserved.list().size());

    reserved.release(path);
    EXPECT_FALSE(reserved.isReserved(path));
    ASSERT_EQ(av::result::kOk, reserved.reserve(path, out));
    EXPECT_EQ(path, out);
}

TEST(ReservedPathsTest, PathsLongerThanARecordKeepsAreRefused)
{
    av::ReservedPaths reserved;
    const std::string longest = "/r/" + std::string(253, 'a') + ".ts";  // 259 characters
    ASSERT_EQ(259u, longest.size());
    std::string out = "untouched";
    EXPECT_EQ(av::result::kOk, reserved.reserve(longest, out));
    EXPECT_EQ(longest, out);
    out = "untouched";
    EXPECT_EQ(av::result::kNotFound, reserved.reserve(longest, out));  // its "_1" form is too long
    EXPECT_EQ(av::result::kNotFound, reserved.reserve(longest + "x", out));
    // A refusal leaves the output as it was, so callers must test the result and not the string.
    EXPECT_EQ("untouched", out);
    EXPECT_EQ(1u, reserved.list().size());
}

TEST(ReservedPathsTest, ThreadsReservingOnePathGetDistinctPaths)
{
    av::ReservedPaths reserved;
    // Sized before the threads start, so the outer vector never reallocates and a thread touches
    // only its own got[t], with no lock.
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&reserved, &got, t] {
            for (int i = 0; i < 50; ++i) {
                std::string out;
                // The directory is meant to be absent, which leaves the reservations alone to keep
                // the paths apart.
                if (reserved.reserve("/nonexistent-dir/cam.ts", out) == av::result::kOk)
                    got[t].push_back(out);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& list : got) {
        EXPECT_EQ(50u, list.size());
        all.insert(list.begin(), list.end());
    }
    // 4 threads times 50 paths; a path given out twice would collapse in the set and lower the
    // count.
    EXPECT_EQ(200u, all.size());
}

}  // namespace
