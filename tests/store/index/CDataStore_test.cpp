/*
 * Checks a SQLite-backed index of records and events through its public calls. The fixture opens
 * the store on a file in its own TempDir, makeRecord and makeFilter build zeroed structs, and
 * insert gives back the id the store wrote into the record. Queries fill a caller's array and
 * answer a count, which ids turns into a vector so that content and order are compared at once.
 * Some tests open the same file through a second connection, to read the schema or to put in rows
 * of a shape insertRecord is not asked for. The later tests cover a closed store, reopening, files
 * that cannot be opened and inserts from several threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CDataStore.h"
#include "MediaFixtures.h"
#include "Sqlite.h"

namespace {

// Copies each text with room for one byte less than its array, so the terminator left by the
// memset stays even when the text is too long. The file name is what follows the last slash,
// "1.mp4" for "/r/1.mp4", or the whole path when it has no slash; url repeats the path.
av::StoreRecord makeRecord(const char* device, int64_t start, int type, const char* recorder, const char* path)
{
    av::StoreRecord rec;
    // Clears padding and the bytes behind each text too; the round-trip test compares whole
    // structs with memcmp and would fail on leftover stack bytes.
    std::memset(&rec, 0, sizeof(rec));
    std::strncpy(rec.device, device, sizeof(rec.device) - 1);
    rec.startTime = start;
    rec.type = type;
    std::strncpy(rec.recorder, recorder, sizeof(rec.recorder) - 1);
    std::strncpy(rec.filePath, path, sizeof(rec.filePath) - 1);
    const char* slash = std::strrchr(path, '/');
    std::strncpy(rec.fileName, slash ? slash + 1 : path, sizeof(rec.fileName) - 1);
    std::strncpy(rec.url, path, sizeof(rec.url) - 1);
    return rec;
}

// The filter keeps the device and recorder pointers without copying, so the texts must outlive it.
// The default arguments give the neutral filter, where null and 0 restrict nothing.
av::RecordFilter makeFilter(const char* device = nullptr, int64_t from = 0, int64_t to = 0, int type = 0,
                            const char* recorder = nullptr)
{
    av::RecordFilter filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.device = device;
    filter.startFrom = from;
    filter.startTo = to;
    filter.type = type;
    filter.recorder = recorder;
    return filter;
}

// Reads the first count entries and no more, so the rest of the array may hold garbage; a count of
// 0 gives an empty vector.
std::vector<int> ids(const av::StoreRecord* records, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(records[i].id);
    return out;
}

class CDataStoreTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a store that did not
    // open.
    void SetUp() override { ASSERT_TRUE(store.openDb(dbPath())); }
    std::string dbPath() const { return dir.file("Dorvane.s3db"); }

    // Takes the record by value: the new id lands in the copy and the caller's record keeps its
    // own id. A test can therefore change a few fields and insert the same variable again.
    int insert(av::StoreRecord rec)
    {
        EXPECT_TRUE(store.insertRecord(&rec));
        return rec.id;
    }

    // Declared before store, so it is destroyed after it: the store is gone before the directory
    // that holds its file.
    testsupport::TempDir dir;
    CDataStore store;
};

TEST_F(CDataStoreTest, TablesHaveTheirColumnsInOrder)
{
    // A second connection sees the tables that openDb has already created and committed to the
    // file.
    std::unique_ptr<sqlite::Database> db = sqlite::Database::open(dbPath());
    ASSERT_TRUE(db);
    const std::vector<std::string> recordColumns = {"ID",       "DEVICE",    "START_TIME", "STOP_TIME", "FILE_NAME",
                                                    "FILE_PATH", "FILE_SIZE", "DURATION",   "URL",       "EVENTS",
                                                    "type",     "recorder",  "memo"};
    const std::vector<std::string> eventColumns = {"ID", "TYPE", "DEVICE", "START_TIME", "NAME", "MEMO"};
    for (const auto& table : {std::make_pair(std::string("Record"), recordColumns),
                              std::make_pair(std::string("Event"), eventColumns)}) {
        sqlite::Statement stmt(*db, "PRAGMA table_info(" + table.first + ")");
        std::vector<std::string> names;
        // table_info gives one row per column in table order, with the name at index 1. Comparing
        // vectors therefore also catches a column that was moved.
        while (stmt.step() == sqlite::kRow)
            names.push_back(stmt.columnText(1));
        EXPECT_EQ(table.second, names) << table.first;
    }
}

// The five rows are inserted out of time order, so the expected lists show that results are sorted
// by start time and then by id.
TEST_F(CDataStoreTest, FindAndCountFollowEveryFilterField)
{
    const int a100 = insert(makeRecord("A", 100, 1, "r1", "/r/1.mp4"));
    const int b200 = insert(makeRecord("B", 200, 2, "r2", "/r/2.mp4"));
    const int a300 = insert(makeRecord("A", 300, 2, "r1", "/r/3.mp4"));
    const int a300b = insert(makeRecord("A", 300, 0, "", "/r/4.mp4"));  // same start: ordered by id
    const int c50 = insert(makeRecord("C", 50, 1, "r2", "/r/5.mp4"));
    // Start times 50, 100, 200, 300, 300; the tie at 300 goes to the lower id.
    const std::vector<int> all = {c50, a100, b200, a300, a300b};

    // expected is the page that findRecords copies, while count is the number of rows that match
    // whatever the page is. With offset 2 and max 2 the page skips c50 and a100 and holds b200 and
    // a300, yet the count stays 5.
    struct Case {
        const char* what;
        av::RecordFilter filter;
        int offset;
        int max;
        std::vector<int> expected;
        int count;
    };
    // The start range is half open: 100 to 300 keeps a100 and b200 and leaves out both rows at
    // 300. That is why the case with all fields ends at 301 to reach a300; a300b falls out there
    // by its type and recorder.
    const Case cases[] = {
        {"neutral", makeFilter(), -1, 10, all, 5},
        {"empty texts", makeFilter("", 0, 0, 0, ""), -1, 10, all, 5},
        {"device", makeFilter("A"), -1, 10, {a100, a300, a300b}, 3},
        {"from is inclusive", makeFilter(nullptr, 200), -1, 10, {b200, a300, a300b}, 3},
        {"to is exclusive", makeFilter(nullptr, 0, 200), -1, 10, {c50, a100}, 2},
        {"range", makeFilter(nullptr, 100, 300), -1, 10, {a100, b200}, 2},
        {"type", makeFilter(nullptr, 0, 0, 2), -1, 10, {b200, a300}, 2},
        {"type -1 adds nothing", makeFilter(nullptr, 0, 0, -1), -1, 10, all, 5},
        {"recorder", makeFilter(nullptr, 0, 0, 0, "r2"), -1, 10, {c50, b200}, 2},
        {"all fields", makeFilter("A", 100, 301, 2, "r1"), -1, 10, {a300}, 1},
        {"offset 0 as -1", makeFilter(), 0, 10, all, 5},
        {"offset pages", makeFilter(), 2, 2, {b200, a300}, 5},
        {"offset past the end", makeFilter(), 5, 10, {}, 5},
        {"max limits", makeFilter(), -1, 1, {c50}, 5},
        {"max 0 copies nothing", makeFilter(), 0, 0, {}, 5},
        {"unknown device", makeFilter("Z"), -1, 10, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        av::StoreRecord out[10];
        // Fills the array with a pattern, so an entry the store did not write cannot pass for an
        // empty record or a real id.
        std::memset(out, 0xAB, sizeof(out));
        const int n = store.findRecords(&c.filter, c.offset, out, c.max);
        EXPECT_EQ(c.expected, ids(out, n));
        EXPECT_EQ(c.count, store.countRecords(&c.filter));
    }
    av::StoreRecord out[10];
    // A null filter acts like the neutral one, and a null output array gives 0 rows although five
    // match.
    EXPECT_EQ(5, store.findRecords(nullptr, -1, out, 10));
    EXPECT_EQ(5, store.countRecords(nullptr));
    EXPECT_EQ(0, store.findRecords(nullptr, -1, nullptr, 10));
}

TEST_F(CDataStoreTest, RecordRoundTripsEveryField)
{
    av::StoreRecord rec = makeRecord("cam1", 1700000000, 3, "rec", "/data/cam1/a.mp4");
    rec.stopTime = 1700000600;
    // 21474836480, a size that needs more than 32 bits, so a narrowing anywhere on the way shows
    // up.
    rec.fileSize = int64_t(5) << 32;
    rec.duration = 600;
    rec.events = 0x8001;
    std::strcpy(rec.memo, "note");
    ASSERT_TRUE(store.insertRecord(&rec));
    EXPECT_GT(rec.id, 0);

    av::StoreRecord back;
    ASSERT_TRUE(store.getRecordRow(rec.id, &back));
    // back starts uninitialised, so this passes only if getRecordRow sets all of its bytes,
    // including padding and the space behind each text. The ids agree because insertRecord wrote
    // the new one into rec.
    EXPECT_EQ(0, std::memcmp(&rec, &back, sizeof(rec)));
    EXPECT_FALSE(store.getRecordRow(rec.id + 1, &back));
}

// The texts contain quotes and whole statements that would end a literal early if they were pasted
// into the SQL, so they must reach SQLite as plain values.
TEST_F(CDataStoreTest, QuotesAndSqlTextAreStoredAsTheyStandAndChangeNothingElse)
{
    const int other = insert(makeRecord("cam", 10, 0, "", "/r/other.mp4"));
    // Pasted between quotes this would read as a condition that is true for each row.
    const char* const hostile = "x' OR '1'='1";
    av::StoreRecord rec = makeRecord(hostile, 20, 0, "' OR '1'='1", "/r/it's \"q\"; DROP TABLE Record; --.mp4");
    std::strcpy(rec.fileName, hostile);
    std::strcpy(rec.memo, "'); DELETE FROM Record; --");
    const int id = insert(rec);

    av::StoreRecord back;
    ASSERT_TRUE(store.getRecordRow(id, &back));
    EXPECT_STREQ(hostile, back.device);
    EXPECT_STREQ(hostile, back.fileName);
    EXPECT_STREQ(rec.filePath, back.filePath);
    EXPECT_STREQ(rec.memo, back.memo);
    EXPECT_STREQ("' OR '1'='1", back.recorder);

    // Lookups match the exact text only.
    ASSERT_TRUE(store.findRecordByName(hostile, &back));
    EXPECT_EQ(id, back.id);
    // The stored name begins with x, but a lookup takes neither a prefix nor the part before the
    // quote.
    EXPECT_FALSE(store.findRecordByName("x", &back));
    av::RecordFilter filter = makeFilter(hostile);
    EXPECT_EQ(1, store.countRecords(&filter));
    // This text is the recorder of one row and the device of none, so a count by device must be 0;
    // read as SQL it would match both rows.
    filter = makeFilter("' OR '1'='1");
    EXPECT_EQ(0, store.countRecords(&filter));

    // An update by that path changes its row only; a delete by such a device deletes nothing.
    av::StoreRecord update = rec;
    // With id 0 updateRecord picks the row by filePath, which here contains quotes and a
    // semicolon.
    update.id = 0;
    update.stopTime = 99;
    EXPECT_TRUE(store.updateRecord(&update));
    ASSERT_TRUE(store.getRecordRow(other, &back));
    EXPECT_EQ(0, back.stopTime);
    // Answers true although no row matched: the result tells that the statement ran, not that
    // something was deleted.
    EXPECT_TRUE(store.deleteRecords("' OR '1'='1", 0, 0, -1));
    EXPECT_EQ(2, store.countRecords(nullptr));

    av::StoreEventRecord ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.type = 1;
    std::strcpy(ev.device, hostile);
    std::strcpy(ev.name, "\"quoted\" 'name'");
    std::strcpy(ev.memo, "'); DROP TABLE Event; --");
    ASSERT_TRUE(store.insertEvent(&ev));
    av::StoreEventRecord evBack;
    ASSERT_TRUE(store.getEventRow(ev.id, &evBack));
    EXPECT_STREQ(ev.device, evBack.device);
    EXPECT_STREQ(ev.name, evBack.name);
    EXPECT_STREQ(ev.memo, evBack.memo);
}

// A non-zero id selects the row; with id 0 the path does, and of several rows with that path the
// newest one changes.
TEST_F(CDataStoreTest, UpdateByIdChangesThatRowAndByPathTheNewestOfThePath)
{
    const int first = insert(makeRecord("cam", 10, 0, "", "/r/same.mp4"));
    // This row has both the later start and the higher id of the two, so the test does not tell
    // which of them decides what is newest.
    const int second = insert(makeRecord("cam", 20, 0, "", "/r/same.mp4"));
    const int third = insert(makeRecord("cam", 30, 0, "", "/r/else.mp4"));

    av::StoreRecord update = makeRecord("cam", 0, 0, "", "/r/same.mp4");
    update.stopTime = 40;
    update.fileSize = 1234;
    update.duration = 20;
    update.events = 5;
    EXPECT_TRUE(store.updateRecord(&update));

    av::StoreRecord back;
    ASSERT_TRUE(store.getRecordRow(first, &back));
    EXPECT_EQ(0, back.stopTime);
    ASSERT_TRUE(store.getRecordRow(second, &back));
    EXPECT_EQ(40, back.stopTime);
    EXPECT_EQ(1234, back.fileSize);
    EXPECT_EQ(20, back.duration);
    EXPECT_EQ(5, back.events);
    EXPECT_EQ(20, back.startTime);  // not among the updated columns

    update.id = first;  // the id wins over the path
    std::strcpy(update.filePath, "/r/else.mp4");
    update.stopTime = 50;
    EXPECT_TRUE(store.updateRecord(&update));
    ASSERT_TRUE(store.getRecordRow(first, &back));
    EXPECT_EQ(50, back.stopTime);
    ASSERT_TRUE(store.getRecordRow(third, &back));
    EXPECT_EQ(0, back.stopTime);

    // filePath still names the third row, which exists, so the false also shows that an unknown id
    // does not fall back to the path.
    update.id = 9999;
    EXPECT_FALSE(store.updateRecord(&update));
    update.id = 0;
    std::strcpy(update.filePath, "/r/none.mp4");
    EXPECT_FALSE(store.updateRecord(&update));
}

TEST_F(CDataStoreTest, FindRecordByNameTakesTheOldestRow)
{
    const int first = insert(makeRecord("cam", 30, 0, "", "/a/x.mp4"));
    // Starts earlier than the first row but has the higher id. The first row is still the one
    // found, so oldest means inserted first, not earliest start.
    insert(makeRecord("cam", 10, 0, "", "/b/x.mp4"));
    av::StoreRecord back;
    ASSERT_TRUE(store.findRecordByName("x.mp4", &back));
    EXPECT_EQ(first, back.id);
    EXPECT_FALSE(store.findRecordByName(nullptr, &back));
}

// The row is written through a second connection because makeRecord cuts texts to their arrays and
// so cannot produce these lengths.
TEST_F(CDataStoreTest, LongTextsAndNullColumnsReadBackSafely)
{
    {
        std::unique_ptr<sqlite::Database> db = sqlite::Database::open(dbPath());
        ASSERT_TRUE(db);
        // Columns not named here take their default, or NULL where the table gives none; the reads
        // below expect empty texts and zeros for them.
        sqlite::Statement stmt(*db, "INSERT INTO Record(DEVICE, START_TIME, FILE_PATH) VALUES(?, ?, ?)");
        ASSERT_TRUE(stmt.bindText(1, std::string(60, 'd')));
        ASSERT_TRUE(stmt.bindInt64(2, int64_t(5)));
        ASSERT_TRUE(stmt.bindText(3, std::string(300, 'p')));
        ASSERT_TRUE(stmt.run());
    }
    av::StoreRecord out[2];
    ASSERT_EQ(1, store.findRecords(nullptr, -1, out, 2));
    // 60 and 300 letters come back cut to 44 and 259. The comparison reads up to the terminator,
    // so it also proves that one was written behind the cut text.
    EXPECT_EQ(std::string(44, 'd'), out[0].device);
    EXPECT_EQ(std::string(259, 'p'), out[0].filePath);
    EXPECT_STREQ("", out[0].fileName);
    EXPECT_STREQ("", out[0].memo);  // the column's default ''
    EXPECT_EQ(0, out[0].stopTime);
    EXPECT_EQ(0, out[0].fileSize);
    EXPECT_EQ(0, out[0].events);
}

// Each case starts from the same four rows: device A at 100, 200 and 300 with events 0, 4 and 1,
// and device B at 150 with events 0. Events 0 removes the two rows with none, mask 4 removes the
// one at 200, and -1 looks at device and time alone. Device A from 100 to 300 loses the rows at
// 100 and 200 and keeps the one at the exclusive end, so two remain.
TEST_F(CDataStoreTest, DeleteRecordsByDeviceTimeAndEvents)
{
    struct Case {
        const char* what;
        const char* device;
        int64_t from, to;
        int events;
        int remaining;
    };
    const Case cases[] = {
        {"events 0 only rows without events", nullptr, 0, 0, 0, 2},
        {"mask", nullptr, 0, 0, 4, 3},
        {"-1 ignores events", nullptr, 0, 0, -1, 0},
        {"device and range", "A", 100, 300, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens a new file while the previous one is still open, so rows left by one case cannot
        // count in the next.
        ASSERT_TRUE(store.openDb(dir.file(std::string(c.what) + ".s3db")));
        av::StoreRecord rec = makeRecord("A", 100, 0, "", "/r/a");
        insert(rec);
        rec.events = 4;
        rec.startTime = 200;
        insert(rec);
        rec.events = 1;
        rec.startTime = 300;
        insert(rec);
        std::strcpy(rec.device, "B");
        rec.startTime = 150;
        rec.events = 0;
        insert(rec);
        EXPECT_TRUE(store.deleteRecords(c.device, c.from, c.to, c.events));
        EXPECT_EQ(c.remaining, store.countRecords(nullptr));
    }
}

TEST_F(CDataStoreTest, DeleteRowTellsWhetherARowWent)
{
    const int id = insert(makeRecord("cam", 10, 0, "", "/r/a"));
    EXPECT_TRUE(store.deleteRecordRow(id));
    // No row is left under this id, so the answer is false, unlike deleteRecords, which answers
    // true when nothing matches.
    EXPECT_FALSE(store.deleteRecordRow(id));
    EXPECT_EQ(0, store.countRecords(nullptr));
}

// Rows come by start time, so B at 10 stands before both rows of A. A null or empty device covers
// both devices, an offset of -1 starts at the first row, and a max of 0 copies nothing.
TEST_F(CDataStoreTest, FindRecordsByDeviceAlwaysPagesAndCoversEveryDeviceWithoutName)
{
    const int a1 = insert(makeRecord("A", 20, 0, "", "/r/1"));
    const int b1 = insert(makeRecord("B", 10, 0, "", "/r/2"));
    const int a2 = insert(makeRecord("A", 30, 0, "", "/r/3"));
    av::StoreRecord out[4];
    EXPECT_EQ((std::vector<int>{a1, a2}), ids(out, store.findRecordsByDevice("A", 0, out, 4)));
    EXPECT_EQ((std::vector<int>{a2}), ids(out, store.findRecordsByDevice("A", 1, out, 4)));
    EXPECT_EQ((std::vector<int>{b1, a1, a2}), ids(out, store.findRecordsByDevice(nullptr, 0, out, 4)));
    EXPECT_EQ((std::vector<int>{b1, a1}), ids(out, store.findRecordsByDevice("", -1, out, 2)));
    EXPECT_EQ(0, store.findRecordsByDevice("A", 0, out, 0));
}

// The output holds two rows and the two earliest are busy. If busy rows were dropped after the
// limit, they would use up the page and the result would be empty although two free rows follow.
TEST_F(CDataStoreTest, BusyPathsAreLeftOutBeforeTheLimit)
{
    insert(makeRecord("A", 10, 0, "", "/r/live1"));
    insert(makeRecord("A", 20, 0, "", "/r/live2"));
    const int old3 = insert(makeRecord("B", 30, 0, "", "/r/3"));
    av::StoreRecord nullPath = makeRecord("B", 40, 0, "", "");
    const int old4 = insert(nullPath);
    {
        std::unique_ptr<sqlite::Database> db = sqlite::Database::open(dbPath());
        // In SQL a NULL path compared with NOT IN gives NULL, not true, so a plain exclusion would
        // lose this row as well. It must still be found.
        ASSERT_EQ(SQLITE_OK, db->execute("UPDATE Record SET FILE_PATH = NULL WHERE FILE_PATH = ''"));
    }
    av::StoreRecord out[2];
    // The third path matches no row and must be taken as text, not as part of the condition.
    const int n = store.findRecordsExcept(nullptr, {"/r/live1", "/r/live2", "' OR '1'='1"}, 0, out, 2);
    EXPECT_EQ((std::vector<int>{old3, old4}), ids(out, n));
    const av::RecordFilter deviceA = makeFilter("A");
    EXPECT_EQ(0, store.findRecordsExcept(&deviceA, {"/r/live1", "/r/live2"}, 0, out, 2));
    // The start of 35 already leaves out the row at 30, and the one at 40 remains, whose path is
    // NULL.
    const av::RecordFilter fromB = makeFilter("B", 35);
    EXPECT_EQ((std::vector<int>{old4}), ids(out, store.findRecordsExcept(&fromB, {"/r/3"}, -1, out, 2)));
}

TEST_F(CDataStoreTest, EventsByDeviceTimeAndTypeMask)
{
    struct Row {
        int type;
        const char* device;
        int64_t time;
    };
    // Each type has a single bit set, so a mask can select several at once: 1 | 32768 finds the
    // first and third rows. A mask of 0 selects all types.
    const Row rows[] = {{1, "A", 100}, {2, "A", 200}, {32768, "", 150}, {4, "B", 300}, {2, "B", 50}};
    std::vector<int> id;
    for (const Row& r : rows) {
        av::StoreEventRecord ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.type = r.type;
        std::strcpy(ev.device, r.device);
        ev.startTime = r.time;
        ASSERT_TRUE(store.insertEvent(&ev));
        id.push_back(ev.id);
    }
    struct Case {
        const char* what;
        const char* device;
        int64_t from, to;
        int mask;
        std::vector<int> expected;
    };
    // The expected order is by start time, 50, 100, 150, 200, 300, not by insertion. The range
    // from 100 to 300 leaves out the event at 300.
    const Case cases[] = {
        {"all", nullptr, 0, 0, 0, {id[4], id[0], id[2], id[1], id[3]}},
        {"device", "A", 0, 0, 0, {id[0], id[1]}},
        {"range", "", 100, 300, 0, {id[0], id[2], id[1]}},
        {"mask of one code", nullptr, 0, 0, 2, {id[4], id[1]}},
        {"mask of two codes", nullptr, 0, 0, 1 | 32768, {id[0], id[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        av::StoreEventRecord out[8];
        const int n = store.findEvents(c.device, c.from, c.to, c.mask, out, 8);
        std::vector<int> got;
        for (int i = 0; i < n; ++i)
            got.push_back(out[i].id);
        EXPECT_EQ(c.expected, got);
    }
    av::StoreEventRecord out[8];
    EXPECT_EQ(2, store.findEvents(nullptr, 0, 0, 0, out, 2));
    EXPECT_EQ(0, store.findEvents(nullptr, 0, 0, 0, out, 0));

    // dumpEvents prints to stdout, so its text is captured. Device B has two events, and mask 4
    // leaves the one at 300; empty texts print nothing after the equals sign and a blank line ends
    // the event.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.dumpEvents("B", 0, 0, 4));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("ID = " + std::to_string(id[3]) + "\nTYPE = 4\nDEVICE = B\nSTART_TIME = 300\nNAME = \nMEMO = \n\n",
              printed);

    EXPECT_TRUE(store.deleteEventRow(id[0]));
    EXPECT_FALSE(store.getEventRow(id[0], out));
    EXPECT_FALSE(store.deleteEventRow(id[0]));
}

TEST_F(CDataStoreTest, ClosedStoreAnswersFalseAndLeavesTheRecord)
{
    store.closeDb();
    EXPECT_FALSE(store.isDbOpen());
    av::StoreRecord rec = makeRecord("cam", 1, 0, "", "/r/a");
    // A recognisable value, to show that a failed insert does not overwrite the caller's id.
    rec.id = 77;
    EXPECT_FALSE(store.insertRecord(&rec));
    EXPECT_EQ(77, rec.id);
    av::StoreRecord out[1];
    EXPECT_EQ(0, store.findRecords(nullptr, -1, out, 1));
    EXPECT_EQ(0, store.countRecords(nullptr));
    EXPECT_FALSE(store.updateRecord(&rec));
    EXPECT_FALSE(store.getRecordRow(1, out));
}

TEST_F(CDataStoreTest, ReopeningKeepsTheRows)
{
    const int id = insert(makeRecord("cam", 1, 0, "", "/r/a"));
    store.closeDb();
    ASSERT_TRUE(store.openDb(dbPath()));
    av::StoreRecord back;
    EXPECT_TRUE(store.getRecordRow(id, &back));
    // Reopening the same file without closeDb must neither fail nor create the table afresh.
    ASSERT_TRUE(store.openDb(dbPath()));  // an open store reopens
    EXPECT_EQ(1, store.countRecords(nullptr));
}

// Uses no fixture, because it needs a store that has never been open.
TEST(CDataStoreOpenTest, AFileThatIsNotADatabaseFailsTheOpen)
{
    testsupport::TempDir dir;
    const std::string text = dir.file("notes.s3db");
    {
        // The inner scope closes the stream, so the text is on disk before openDb reads it. SQLite
        // does not read a file when it merely opens it, so a bad one is noticed only once a
        // statement touches it.
        std::ofstream out(text);
        for (int i = 0; i < 200; ++i)
            out << "these are plain notes, not a database\n";
    }
    CDataStore store;
    EXPECT_FALSE(store.openDb(text));
    EXPECT_FALSE(store.isDbOpen());
    av::StoreRecord rec = makeRecord("cam", 1, 0, "", "/r/a");
    EXPECT_FALSE(store.insertRecord(&rec));

    EXPECT_FALSE(store.openDb(dir.file("missing/dir/Dorvane.s3db")));
    EXPECT_FALSE(store.openDb(dir.path()));
    EXPECT_FALSE(store.openDb(""));
    EXPECT_FALSE(store.isDbOpen());

    // The same object opens a good file after the failures, so a failed open leaves nothing behind
    // that blocks the next.
    EXPECT_TRUE(store.openDb(dir.file("Dorvane.s3db")));
    EXPECT_TRUE(store.isDbOpen());
}

// All threads share one store. An id taken from another thread's insert would show up as a
// duplicate or as a row of the wrong device.
TEST_F(CDataStoreTest, FourThreadsInsertingGetDistinctIdsForTheirOwnRows)
{
    constexpr int kThreads = 4;
    constexpr int kRowsEach = 150;
    // Sized before the threads start and not resized later, so each thread can append to its own
    // got[t] without a lock.
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([this, t, &got] {
            const std::string device = "cam" + std::to_string(t);
            for (int i = 0; i < kRowsEach; ++i) {
                av::StoreRecord rec = makeRecord(device.c_str(), i, 0, "", ("/r/" + device).c_str());
                // A failed insert is simply not recorded; it shows after the join as a list
                // shorter than 150.
                if (store.insertRecord(&rec))
                    got[t].push_back(rec.id);
            }
        });
    }
    // got may be read only after the join, which also makes the threads' writes visible here.
    for (auto& thread : threads)
        thread.join();

    std::set<int> unique;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(size_t(kRowsEach), got[t].size());
        for (int id : got[t]) {
            unique.insert(id);
            av::StoreRecord back;
            ASSERT_TRUE(store.getRecordRow(id, &back));
            EXPECT_EQ("cam" + std::to_string(t), back.device);
        }
    }
    // A set drops duplicates, so a size of 600 proves that the 4 times 150 ids all differ.
    EXPECT_EQ(size_t(kThreads * kRowsEach), unique.size());
    EXPECT_EQ(kThreads * kRowsEach, store.countRecords(nullptr));
}

}  // namespace
