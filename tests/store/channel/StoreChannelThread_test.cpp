/*
 * Runs a StoreChannelThread with a fake writer and, where rows matter, an index on disk, and
 * checks what gets done and in which order. The tests queue records, events and a writer, then
 * call finish, after which the results can be read without waiting. A CheckingSink probes the
 * index and the writer log as an event reaches it, so the order of side effects shows up as
 * recorded values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CDataStore.h"
#include "FakeWriter.h"
#include "MediaFixtures.h"
#include "StoreChannelThread.h"
#include "StoreText.h"

namespace storetest {
namespace {

// Notes what it receives, and what the index and the file looked like at that moment.
class CheckingSink : public av::DorvaneSink {
public:
    CheckingSink(std::shared_ptr<DataStore> store, std::shared_ptr<WriterLog> log)
        : m_store(std::move(store)), m_log(std::move(log)) {}

    void onEvent(const av::StoreEvent& event) override
    {
        Seen seen{event.type, event.record.id, event.record.stopTime, false, 0};
        av::StoreRecord row;
        // With id 0 no row is looked up, as for the zeroed record of event 4.
        if (m_store && event.record.id && m_store->getRecordRow(event.record.id, &row)) {
            seen.rowFound = true;
            seen.rowStop = row.stopTime;
        }
        // FakeWriter adds the path to closed before it lowers finishing, so both are needed to
        // tell a finished file. This lock ends with the block, so it is never held together with
        // m_lock.
        if (m_log) {
            std::lock_guard<std::mutex> guard(m_log->lock);
            seen.fileFinished = !m_log->closed.empty() && m_log->finishing == 0;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.push_back(seen);
    }

    struct Seen {
        int type;
        int id;
        int64_t stop;
        bool rowFound;
        int64_t rowStop;
        bool fileFinished = false;
    };
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }

private:
    std::shared_ptr<DataStore> m_store;
    std::shared_ptr<WriterLog> m_log;
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};

av::StoreEvent event(int type, const av::StoreRecord& record)
{
    av::StoreEvent e;
    std::memset(&e, 0, sizeof(e));
    e.type = type;
    e.record = record;
    return e;
}

// Work queued right before the worker is finished is done, even when its thread had not
// reached its body yet.
TEST(StoreChannelThread, FinishDoesEverythingQueuedBefore)
{
    // A single run might miss the moment before the worker's thread reaches its body, so the race
    // is tried 200 times.
    for (int round = 0; round < 200; ++round) {
        // The sink is declared before the worker so that it outlives it.
        CheckingSink sink(nullptr, nullptr);
        av::StoreChannelThread worker;
        worker.setSink(&sink);
        ASSERT_TRUE(worker.begin());
        av::StoreRecord none;
        std::memset(&none, 0, sizeof(none));
        worker.queueEvent(event(4, none));
        worker.finish();
        ASSERT_EQ(sink.seen().size(), 1u) << "round " << round;
        EXPECT_FALSE(worker.isRunning());
    }
}

// A switch queues the old writer, the old row's update, events 2 and 4, the new row and
// event 1: the file is finished before its row is updated, rows come before the events
// queued after them, and the writer's own "closed" event follows the row update with the
// closed file's record.
TEST(StoreChannelThread, SwitchWorkIsDoneInOrder)
{
    testsupport::TempDir dir;
    auto store = std::make_shared<CDataStore>();
    ASSERT_TRUE(store->openDb(dir.file("index.s3db")));
    auto log = std::make_shared<WriterLog>();
    auto paths = std::make_shared<av::ReservedPaths>();
    CheckingSink sink(store, log);
    av::StoreChannelThread worker;
    worker.setSink(&sink);
    worker.setDataStore(store);
    worker.setReservedPaths(paths);
    ASSERT_TRUE(worker.begin());

    av::StoreRecord first;
    std::memset(&first, 0, sizeof(first));
    std::string path;
    ASSERT_EQ(paths->reserve(dir.file("a.mp4"), path), 0);
    av::copyText(first.device, "cam");
    av::copyText(first.filePath, path);
    first.startTime = 100;
    // The test sets no id, so the non-zero id that the sink needs to find the row is filled in
    // later.
    worker.queueRecord(first, true);
    worker.queueEvent(event(1, first));

    std::shared_ptr<av::MediaWriter> writer = std::make_shared<FakeWriter>(log, true, false, false);
    ASSERT_TRUE(writer->openFile(path.c_str(), nullptr));
    const uint8_t frame[] = {0, 0, 0, 1, 0x65};
    // The lazy fake creates its file only at this write; without it closeFile would return early,
    // nothing would be logged as closed, and fileFinished could not become true.
    ASSERT_TRUE(writer->writeVideoFrame(frame, sizeof(frame), 0, 1));

    av::StoreRecord closed = first;
    closed.stopTime = 160;
    closed.duration = 60;
    av::StoreRecord second;
    std::memset(&second, 0, sizeof(second));
    av::copyText(second.filePath, dir.file("b.mp4"));
    av::StoreRecord empty;
    std::memset(&empty, 0, sizeof(empty));
    worker.queueWriter(writer, closed, true);
    EXPECT_FALSE(writer);  // taken
    worker.queueRecord(closed, false);
    worker.queueEvent(event(2, closed));
    worker.queueEvent(event(4, empty));
    worker.queueRecord(second, true);
    worker.queueEvent(event(1, second));
    worker.finish();

    const auto seen = sink.seen();
    std::vector<int> types;
    for (const auto& s : seen)
        types.push_back(s.type);
    // The test does not queue 4097 itself; it comes from closing the writer, ahead of the queued
    // event 2.
    EXPECT_EQ(types, (std::vector<int>{1, 4097, 2, 4, 1}));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(seen[0].rowFound);
    for (int i : {1, 2}) {
        EXPECT_TRUE(seen[i].rowFound);
        EXPECT_EQ(seen[i].rowStop, 160);
        EXPECT_EQ(seen[i].stop, 160);
        // FakeWriter raises 4097 before it closes the file, so a finished file here means that the
        // event reached the sink only after the close.
        EXPECT_TRUE(seen[i].fileFinished);
        EXPECT_EQ(seen[i].id, seen[0].id);
    }
    EXPECT_TRUE(seen[4].rowFound);
    EXPECT_NE(seen[4].id, seen[0].id);
    // The path was reserved above and must be free again once its writer is done.
    EXPECT_FALSE(paths->isReserved(path));
}

TEST(StoreChannelThread, WithoutASinkEventsAreDroppedAndRowsStillWritten)
{
    testsupport::TempDir dir;
    auto store = std::make_shared<CDataStore>();
    ASSERT_TRUE(store->openDb(dir.file("index.s3db")));
    av::StoreChannelThread worker;
    worker.setDataStore(store);
    ASSERT_TRUE(worker.begin());
    av::StoreRecord r;
    std::memset(&r, 0, sizeof(r));
    av::copyText(r.filePath, dir.file("a.mp4"));
    worker.queueRecord(r, true);
    worker.queueEvent(event(1, r));
    worker.finish();
    // An event with nowhere to go must still leave the queue.
    EXPECT_EQ(worker.pending(), 0u);
    EXPECT_EQ(store->countRecords(nullptr), 1);
}

}  // namespace
}  // namespace storetest
