/*
 * Runs the thread that removes index rows whose recording file no longer exists, against a real
 * database in a temporary directory. Each test adds rows with or without a file, runs one pass and
 * compares the rows left with the count given to the sink. The row numbers are chosen to exceed
 * one page of 256, because deleting rows while paging shifts the ones that follow. A scripted
 * store adds failing deletes and a query that can be held up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "CDataStore.h"
#include "MediaFixtures.h"
#include "RecordClearThread.h"
#include "StoreFakes.h"

namespace {

// Called from the clearing thread. The tests read the fields without the lock, after that thread
// has been joined or stopped.
class CountingSink : public RecordClearSink {
public:
    void onRecordCleared(const char* device, int count) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastDevice = device;
        lastCount = count;
        ++calls;
    }
    std::mutex mutex;
    std::string lastDevice;
    // No pass reports -1, so a reported 0 can be told from no report at all.
    int lastCount = -1;
    int calls = 0;
};

// The index, with deletes that fail for chosen rows and a query that can be held up.
class ScriptedDataStore : public CDataStore {
public:
    bool deleteRecordRow(int id) override
    {
        // The row stays in the index, as it would after a database error, and later queries return
        // it again.
        if (failing.count(id) != 0)
            return false;
        return CDataStore::deleteRecordRow(id);
    }
    int findRecordsByDevice(const char* device, int offset, av::StoreRecord* out, int max) override
    {
        ++queries;
        // Holds the thread after it has asked for its second page and before it gets any rows, so
        // the test can stop it at a known point.
        if (holdSecondQuery && queries == 2) {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            cond.notify_all();
            cond.wait(lock, [this] { return released; });
        }
        return CDataStore::findRecordsByDevice(device, offset, out, max);
    }

    std::set<int> failing;
    std::atomic<int> queries{0};
    bool holdSecondQuery = false;
    std::mutex mutex;
    std::condition_variable cond;
    bool entered = false;
    bool released = false;
};

class RecordClearThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store->openDb(tmp.file("Dorvane.s3db"))); }

    // A row for device; its file is created when `present`.
    int addRow(const char* device, int n, bool present)
    {
        av::StoreRecord rec;
        std::memset(&rec, 0, sizeof(rec));
        std::strcpy(rec.device, device);
        // Rows 0, 1 and 2 get 1000, row 3 gets 1001. Paging therefore has to cope with rows that
        // tie on their start time.
        rec.startTime = 1000 + n / 3;  // several rows share a start time
        const std::string path = tmp.file(std::string(device) + "_" + std::to_string(n) + ".mp4");
        std::strcpy(rec.filePath, path.c_str());
        if (present)
            std::ofstream(path) << "x";
        EXPECT_TRUE(store->insertRecord(&rec));
        return rec.id;
    }

    int rowsOf(const char* device)
    {
        av::RecordFilter filter;
        std::memset(&filter, 0, sizeof(filter));
        filter.device = device;
        return store->countRecords(&filter);
    }

    // Runs a whole pass and returns its count, which is read only after the join, when the thread
    // no longer changes it.
    int runPass(const char* device)
    {
        RecordClearThread thread(store, device, &sink);
        EXPECT_TRUE(thread.start());
        EXPECT_TRUE(thread.join(-1));
        return thread.getCleared();
    }

    testsupport::TempDir tmp;
    std::shared_ptr<ScriptedDataStore> store = std::make_shared<ScriptedDataStore>();
    CountingSink sink;
};

// 300 rows need two pages. Were the offset moved on by the 256 rows already deleted, the other 44
// would be skipped.
TEST_F(RecordClearThreadTest, AllRowsWhoseFilesAreGoneGoInOnePass)
{
    for (int i = 0; i < 300; ++i)
        addRow("cam", i, false);
    EXPECT_EQ(300, runPass("cam"));
    EXPECT_EQ(0, rowsOf("cam"));
    EXPECT_EQ(1, sink.calls);
    EXPECT_EQ("cam", sink.lastDevice);
    EXPECT_EQ(300, sink.lastCount);
}

TEST_F(RecordClearThreadTest, OnlyMissingFilesOfTheDeviceAreCleared)
{
    std::set<int> kept;
    for (int i = 0; i < 600; ++i) {
        // Every third file is missing: 200 of the 600 rows go and 400 stay, mixed on each page.
        const bool present = i % 3 != 0;
        const int id = addRow("cam", i, present);
        if (present)
            kept.insert(id);
    }
    for (int i = 0; i < 5; ++i)
        addRow("other", i, false);

    EXPECT_EQ(200, runPass("cam"));
    EXPECT_EQ(400, rowsOf("cam"));
    EXPECT_EQ(5, rowsOf("other"));
    av::StoreRecord rec;
    for (int id : kept)
        ASSERT_TRUE(store->getRecordRow(id, &rec)) << id;
    EXPECT_EQ(200, sink.lastCount);

    // A second pass finds nothing more; a null device covers every device.
    EXPECT_EQ(0, runPass("cam"));
    EXPECT_EQ(0, sink.lastCount);
    EXPECT_EQ(5, runPass(nullptr));
    EXPECT_EQ("", sink.lastDevice);
    EXPECT_EQ(0, rowsOf("other"));
}

// Only rows that stay may move the offset. If k of the first 256 stay, 44 + k rows are left, and
// skipping k yields the last 44. A pass that started again from the top would meet the same 260
// rows forever.
TEST_F(RecordClearThreadTest, FailedDeletesCountAsKeptAndThePassEnds)
{
    std::set<int> failing;
    for (int i = 0; i < 300; ++i) {
        const int id = addRow("cam", i, false);
        if (i < 260)
            failing.insert(id);  // more than a page that cannot be deleted
    }
    store->failing = failing;
    EXPECT_EQ(40, runPass("cam"));
    EXPECT_EQ(260, rowsOf("cam"));
    EXPECT_EQ(40, sink.lastCount);
    EXPECT_EQ(3, store->queries.load());  // 256, 44, then an empty page
}

TEST_F(RecordClearThreadTest, DeviceWithoutRowsReportsZero)
{
    EXPECT_EQ(0, runPass("nobody"));
    EXPECT_EQ(1, sink.calls);
    EXPECT_EQ(0, sink.lastCount);
}

TEST_F(RecordClearThreadTest, AStoppedPassDoesNotCallTheSink)
{
    // All files exist, so the first page deletes nothing and the pass has to ask for a second one.
    for (int i = 0; i < 300; ++i)
        addRow("cam", i, true);
    store->holdSecondQuery = true;
    RecordClearThread thread(store, "cam", &sink);
    ASSERT_TRUE(thread.start());
    {
        std::unique_lock<std::mutex> lock(store->mutex);
        ASSERT_TRUE(store->cond.wait_for(lock, std::chrono::seconds(30), [this] { return store->entered; }));
        // The flag is set before the query is released, so the thread sees it as soon as the page
        // arrives. No third query and no report may follow.
        thread.setExitFlag(true);
        store->released = true;
        store->cond.notify_all();
    }
    thread.stop();
    EXPECT_EQ(0, sink.calls);
    EXPECT_EQ(2, store->queries.load());
}

}  // namespace
