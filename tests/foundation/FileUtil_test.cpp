/*
 * Checks the path helpers, both those that merely cut and join text and those that ask or change
 * the file system. The text helpers run through tables of inputs and expected results, often once
 * with a C string and once with a std::string, since both forms must agree. Tests that create or
 * delete files work inside a temporary directory of their own.
 */
#include "FileUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MediaFixtures.h"
#include "file_helpers.h"

namespace {

// A path that cannot be examined counts as not being a directory.
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void touch(const std::string& path) { foundationtest::writeText(path, "x"); }

TEST(FileUtilTest, SplittingPaths) {
    struct Row {
        const char* path;
        const char* fileName;
        const char* directory;
    };
    // The split is at the last slash. Without one, the whole text is the directory and the file
    // name is empty, so "name" gives "" and "name". For "/name" the directory is "", not "/", and
    // callers cannot tell it from an empty path by the directory alone.
    const Row rows[] = {
        {"/var/log/app.log", "app.log", "/var/log"},
        {"rel/dir/file", "file", "rel/dir"},
        {"dir/", "", "dir"},
        {"name", "", "name"},
        {"/name", "name", ""},
        {"/", "", ""},
        {"", "", ""},
        // A backslash is an ordinary character.
        {"C:\\dir\\file", "", "C:\\dir\\file"},
        {"a\\b/c", "c", "a\\b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(row.fileName, comn::getFileName(row.path));
        EXPECT_EQ(row.fileName, comn::getFileName(std::string(row.path)));
        EXPECT_EQ(row.directory, comn::getDirectory(row.path));
        EXPECT_EQ(row.directory, comn::getDirectory(std::string(row.path)));
    }
    // A null pointer is accepted and gives an empty name.
    EXPECT_EQ("", comn::getFileName(static_cast<const char*>(nullptr)));
}

TEST(FileUtilTest, JoiningPaths) {
    struct Row {
        const char* dir;
        const char* name;
        const char* joined;
    };
    // A slash is inserted unless the directory is empty or already ends in one. An empty name gets
    // no special treatment, so "d" and "" become "d/".
    const Row rows[] = {
        {"", "Sorvan.ini", "Sorvan.ini"},
        {"/opt/app", "Sorvan.ini", "/opt/app/Sorvan.ini"},
        {"/opt/app/", "Sorvan.ini", "/opt/app/Sorvan.ini"},
        {"/", "x", "/x"},
        {"d", "", "d/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dir) + " + " + row.name);
        EXPECT_EQ(row.joined, comn::joinPath(row.dir, row.name));
        EXPECT_EQ(row.joined, comn::joinPath(std::string(row.dir), row.name));
        EXPECT_EQ(row.joined, comn::joinPath(std::string(row.dir), std::string(row.name)));
    }
}

TEST(FileUtilTest, FullPathsAreAbsoluteAndNormal) {
    std::string cwd = comn::getCurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ('/', cwd[0]);
    // A relative path is put behind the current directory, and ".." removes the level before it:
    // a/b/../c becomes a/c.
    EXPECT_EQ(cwd + "/a/c", comn::getFullPath("a/b/../c"));
    EXPECT_EQ("/x/y", comn::getFullPath("/x/./y"));
    EXPECT_EQ("/x/y", comn::getFullPath(std::string("/x//y")));
    EXPECT_EQ("", comn::getFullPath(""));
    EXPECT_EQ("", comn::getFullPath(static_cast<const char*>(nullptr)));
    // With the leading slash this path is kMaxPath + 1 characters long. Too long a path gives an
    // empty result instead of a shortened one.
    EXPECT_EQ("", comn::getFullPath("/" + std::string(comn::kMaxPath, 'a')));

    std::string path = "rel";
    // Changes its argument in place and reports failure by its return value, as for the empty path
    // below.
    EXPECT_TRUE(comn::makeFullPath(path));
    EXPECT_EQ(cwd + "/rel", path);
    std::string empty;
    EXPECT_FALSE(comn::makeFullPath(empty));
}

TEST(FileUtilTest, ModuleDirectoryHoldsTheTestProgram) {
    std::string dir = comn::getModuleDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ('/', dir[0]);
    // Depends on the name of the test executable, so renaming that target in the build means
    // changing this line too.
    EXPECT_TRUE(comn::fileExists(comn::joinPath(dir, "foundation_tests")));
}

TEST(FileUtilTest, FindFirstExisting) {
    testsupport::TempDir tmp;
    comn::makeDirectories(tmp.file("a"));
    comn::makeDirectories(tmp.file("b"));
    touch(tmp.file("b/Dorvane.ini"));
    touch(tmp.file("c.ini"));
    // The order of the array is the order of the search. Directory "a" exists but lacks the file,
    // and "a/../b" is found yet returned as ".../b/Dorvane.ini", so the result is normalised.
    const std::string dirs[] = {tmp.file("missing"), tmp.file("a"), tmp.file("a/../b"), tmp.path()};
    EXPECT_EQ(tmp.file("b/Dorvane.ini"), comn::findFirstExisting(dirs, 4, "Dorvane.ini"));
    EXPECT_EQ(tmp.file("c.ini"), comn::findFirstExisting(dirs, 4, "c.ini"));
    // When nothing is found the bare name comes back, not an empty string, so callers cannot take
    // the result as proof that the file exists.
    EXPECT_EQ("none.ini", comn::findFirstExisting(dirs, 4, "none.ini"));
    // A count of 0 tries no directory, although c.ini does exist in the last one.
    EXPECT_EQ("c.ini", comn::findFirstExisting(dirs, 0, "c.ini"));
}

TEST(FileUtilTest, MakeDirectoriesCreatesEveryLevel) {
    testsupport::TempDir tmp;
    std::string deep = tmp.file("one/two/three");
    EXPECT_TRUE(comn::makeDirectories(deep));
    EXPECT_TRUE(isDirectory(deep));
    EXPECT_TRUE(comn::makeDirectories(deep));  // all exist already
    // A trailing slash and a doubled slash do not count as levels with empty names.
    EXPECT_TRUE(comn::makeDirectories(tmp.file("x/y/")));
    EXPECT_TRUE(isDirectory(tmp.file("x/y")));
    EXPECT_TRUE(comn::makeDirectories(tmp.file("p//q")));
    EXPECT_TRUE(isDirectory(tmp.file("p/q")));
}

TEST(FileUtilTest, MakeDirectoriesStopsAtARegularFile) {
    testsupport::TempDir tmp;
    touch(tmp.file("file"));
    EXPECT_FALSE(comn::makeDirectories(tmp.file("file/a/b")));
    // Something with that name exists, but success requires it to be a directory.
    EXPECT_FALSE(comn::makeDirectories(tmp.file("file")));
    EXPECT_FALSE(comn::makeDirectories(""));
    EXPECT_FALSE(comn::makeDirectories(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(comn::makeDirectories(tmp.file(std::string(comn::kMaxPath, 'd'))));
}

TEST(FileUtilTest, ExistsAndDelete) {
    testsupport::TempDir tmp;
    std::string file = tmp.file("f");
    EXPECT_FALSE(comn::fileExists(file));
    touch(file);
    EXPECT_TRUE(comn::fileExists(file));
    // Directories count as existing here, while deleteFile refuses them further down.
    EXPECT_TRUE(comn::fileExists(tmp.path()));
    EXPECT_FALSE(comn::fileExists(""));
    EXPECT_TRUE(comn::deleteFile(file));
    EXPECT_FALSE(comn::fileExists(file.c_str()));
    // Deleting a file that is already gone is reported as failure.
    EXPECT_FALSE(comn::deleteFile(file));
    EXPECT_FALSE(comn::deleteFile(tmp.path()));  // not a file
}

TEST(FileUtilTest, SafeNames) {
    // A slash, a single inner dot and a tilde at the end are all allowed.
    for (const char* name : {"record", "a.b", "dir/sub", "x~"}) {
        EXPECT_TRUE(comn::isSafeName(name)) << name;
    }
    // Refused are the empty name, a dot or tilde in front, and two dots in a row anywhere, even in
    // "a..b" where they are no path step.
    for (const char* name : {"", "..", ".hidden", "~home", "a..b", "x/../y", "end.."}) {
        EXPECT_FALSE(comn::isSafeName(name)) << name;
    }
}

}  // namespace
