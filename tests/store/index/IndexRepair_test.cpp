/*
 * Checks the functions that bring index rows back in line with the record files. They work on
 * values alone: the tests fill RecordFileFacts by hand, so the paths need not exist. One function
 * completes a row that was left open, another builds a row for a file that has none, and the last
 * two decide which files count as records and which device they belong to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "IndexRepair.h"

namespace av {
namespace {

// A row with a start but no stop, length or size. events is set so that a test can see it survive
// the repair.
StoreRecord openRow(int64_t start_s)
{
    StoreRecord row;
    std::memset(&row, 0, sizeof(row));
    row.startTime = start_s;
    row.events = 4;
    return row;
}

// A row left open takes its length from the media when FFmpeg reads one, else up to the last
// write; never a negative length.
TEST(IndexRepair, CompletesARowFromItsFile)
{
    // A duration of -1 means that none could be read, while 0 is a real length. So empty media
    // stops at its start, 1000, and the last write at 5000 is not used. A last write at 900 is
    // raised to the start, which gives length 0.
    struct Case {
        const char* what;
        int64_t duration_s;
        int64_t modified_s;
        int64_t stop_s;
    } cases[] = {
        {"media duration", 42, 5000, 1042},
        {"last write", -1, 1300, 1300},
        {"last write before the start", -1, 900, 1000},
        {"empty media", 0, 5000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreRecord row = openRow(1000);
        RecordFileFacts facts;
        facts.size = 12345;
        facts.modified_s = c.modified_s;
        facts.duration_s = c.duration_s;
        indexrepair::completeRow(row, facts);
        EXPECT_EQ(row.stopTime, c.stop_s);
        EXPECT_EQ(row.duration, c.stop_s - 1000);
        EXPECT_EQ(row.fileSize, 12345);
        EXPECT_EQ(row.events, 4);
    }
}

// The start is counted back from the last write: 2000 - 30 = 1970. Without a known duration it
// falls on the last write itself and the length is 0.
TEST(IndexRepair, RowForAFileWithoutOneEndsAtItsLastWrite)
{
    RecordFileFacts facts;
    facts.size = 77;
    facts.modified_s = 2000;
    facts.duration_s = 30;
    StoreRecord row = indexrepair::rowForFile("/r/_/cam_1.ts", "cam", facts);
    EXPECT_EQ(row.startTime, 1970);
    EXPECT_EQ(row.stopTime, 2000);
    EXPECT_EQ(row.duration, 30);
    EXPECT_EQ(row.fileSize, 77);
    EXPECT_STREQ(row.device, "cam");
    EXPECT_STREQ(row.fileName, "cam_1.ts");
    EXPECT_STREQ(row.filePath, "/r/_/cam_1.ts");
    EXPECT_STREQ(row.url, "/r/_/cam_1.ts");

    facts.duration_s = -1;
    row = indexrepair::rowForFile("/r/x.raw", "", facts);
    EXPECT_EQ(row.startTime, 2000);
    EXPECT_EQ(row.duration, 0);
}

TEST(IndexRepair, RecordFilesAndTheirDevice)
{
    EXPECT_TRUE(indexrepair::isRecordFile("/r/a.ts"));
    EXPECT_TRUE(indexrepair::isRecordFile("/r/a.mp4"));
    EXPECT_TRUE(indexrepair::isRecordFile("/r/a.ps"));
    EXPECT_TRUE(indexrepair::isRecordFile("/r/a.raw"));
    EXPECT_TRUE(indexrepair::isRecordFile("/r/a.av"));
    EXPECT_FALSE(indexrepair::isRecordFile("/r/a.json"));
    // The extension must come from the file name; a dot in a directory name does not count.
    EXPECT_FALSE(indexrepair::isRecordFile("/r.ts/a"));
    EXPECT_FALSE(indexrepair::isRecordFile("/r/Dorvane.s3db"));

    // The third file has the same name as the first but another directory and device, so a guess
    // that compared names alone could answer "elsewhere".
    const std::map<std::string, std::string> known = {
        {"/r/_/cam1_20240309_140507.ts", "cam1"},
        {"/r/_/cam2_20240309_140507.ts", "cam2"},
        {"/r/other/cam1_20240309_140507.ts", "elsewhere"},
    };
    // The first path shares "cam2_20240309_140", 17 characters, with the known cam2 file but just
    // "cam" with the cam1 file, so cam2 wins.
    struct Case {
        const char* path;
        const char* device;
    } cases[] = {
        {"/r/_/cam2_20240309_140608.ts", "cam2"},   // longest shared name start in its directory
        {"/r/_/cam1_20240309_140608.mp4", "cam1"},
        {"/r/gate/x_1.ts", "gate"},                 // no known file there: its sub-directory
        {"/r/loose.ts", ""},                        // directly in the record directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(indexrepair::guessDevice(c.path, "/r", known), c.device);
    }
}

}  // namespace
}  // namespace av
