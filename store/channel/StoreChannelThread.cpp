/*
 * Does one channel's slow work on its own thread. Producers append an item and set the wake-up
 * event; the thread then empties the queue from the front and acts on each item's kind. The file
 * path links the steps: the insert stores the row id under it, closing the writer stores the final
 * size and the events fired meanwhile, the row update uses the id and size and lets those events
 * go, and delivering "closed" drops the id and size. These maps belong to the worker thread and
 * have no lock, unlike the queue and the pointers set from outside.
 */
#include "StoreChannelThread.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "Log.h"
#include "StoreSettings.h"

namespace av {

namespace {

// Collects the events a writer fires while the worker finishes it.
// Bytes on disk; -1 when the file cannot be read.
int64_t sizeOnDisk(const std::string& path)
{
    // -1 tells an unreadable file from an empty one; closeWriter then stores no size and the
    // figure queued with the record stands.
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Only the codes are kept, since closeWriter builds the events from the closed file's record
// afterwards. It lives on closeWriter's stack, so the writer has to be let go before it ends.
class ClosingListener : public MediaWriterListener {
public:
    void onWriterEvent(MediaWriter*, int code) override { codes.push_back(code); }
    std::deque<int> codes;
};

}  // namespace

StoreChannelThread::StoreChannelThread() : m_wake(true, false), m_clock(StoreClock::system())
{
    setStackSize(storeSettings::stackSize());
}

StoreChannelThread::~StoreChannelThread()
{
    // The thread has to end here: run() uses this class's members, which are already destroyed
    // when the base destructor begins.
    if (isRunning())
        finish();
    // Whatever is left (a worker never started) is dropped; writers are finished by their
    // deleters here.
}

void StoreChannelThread::push(Work&& work)
{
    {
        comn::AutoLock lock(m_lock);
        m_queue.push_back(std::move(work));
    }
    // Set after the item is in the queue, so a worker that wakes up finds it, and outside the
    // lock, so it does not wake only to wait for the lock.
    m_wake.set();
}

void StoreChannelThread::queueEvent(const StoreEvent& event)
{
    Work work(Kind::Deliver);
    work.event = event;
    push(std::move(work));
}

void StoreChannelThread::queueRecord(const StoreRecord& record, bool insert)
{
    Work work(insert ? Kind::InsertRow : Kind::UpdateRow);
    work.event.record = record;
    push(std::move(work));
}

void StoreChannelThread::queueWriter(std::shared_ptr<MediaWriter>& writer, const StoreRecord& closed,
                                     bool rowFollows)
{
    if (!writer)
        return;
    Work work(Kind::CloseWriter);
    work.rowFollows = rowFollows;
    // The move empties the caller's pointer, so the producer cannot go on writing through it while
    // the worker finishes the file.
    work.writer = std::move(writer);
    work.event.record = closed;
    push(std::move(work));
}

void StoreChannelThread::setSink(DorvaneSink* sink)
{
    comn::AutoLock lock(m_lock);
    m_sink = sink;
}

void StoreChannelThread::setDataStore(const std::shared_ptr<DataStore>& store)
{
    comn::AutoLock lock(m_lock);
    m_store = store;
}

void StoreChannelThread::setReservedPaths(const std::shared_ptr<ReservedPaths>& paths)
{
    comn::AutoLock lock(m_lock);
    m_paths = paths;
}

void StoreChannelThread::setClock(const std::shared_ptr<StoreClock>& clock)
{
    comn::AutoLock lock(m_lock);
    // closeWriter uses the clock without a null check, so null falls back to the system clock.
    m_clock = clock ? clock : StoreClock::system();
}

size_t StoreChannelThread::pending() const
{
    comn::AutoLock lock(m_lock);
    return m_queue.size();
}

bool StoreChannelThread::begin()
{
    if (isRunning())
        return true;
    return start();
}

void StoreChannelThread::finish()
{
    if (!isRunning())
        return;
    // The body drains the queue on its way out, also when it had not begun yet.
    stop();
}

int StoreChannelThread::run()
{
    while (!getExitFlag()) {
        if (m_wake.wait(comn::Event::kInfinite))
            m_wake.reset();  // a push after this sets it again, so no wake-up is lost
        drain();
    }
    // Does what was pushed after the loop's last pass but before the exit flag was seen.
    drain();
    return 0;
}

void StoreChannelThread::doStop()
{
    // run() waits without a time limit, so it must be woken to notice the exit flag.
    m_wake.set();
}

void StoreChannelThread::drain()
{
    for (;;) {
        Work work(Kind::Deliver);
        {
            // The lock covers taking one item only, so producers can push while slow work runs;
            // what they add is done by this same loop.
            comn::AutoLock lock(m_lock);
            if (m_queue.empty())
                return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        switch (work.kind) {
        case Kind::CloseWriter:
            closeWriter(work);
            break;
        case Kind::InsertRow:
            insertRow(work.event.record);
            break;
        case Kind::UpdateRow:
            updateRow(work.event.record);
            break;
        case Kind::Deliver:
            deliver(work.event);
            break;
        }
    }
}

void StoreChannelThread::closeWriter(Work& work)
{
    std::shared_ptr<ReservedPaths> paths;
    std::shared_ptr<StoreClock> clock;
    {
        comn::AutoLock lock(m_lock);
        paths = m_paths;
        clock = m_clock;
    }
    ClosingListener listener;
    // Codes fired during closing are gathered here instead of being reported into the channel from
    // the worker thread.
    work.writer->setListener(&listener);
    work.writer->closeFile();
    work.writer.reset();  // the deleter frees it; the listener is not called again

    const StoreRecord& closed = work.event.record;
    const std::string path = closed.filePath;
    // The row and the "closed" event tell the finished file's size, which the bytes handed to
    // the writer are not (container overhead, audio a raw file does not keep).
    if (work.rowFollows && !path.empty()) {
        // Measured after closeFile, because closing can still write to the file.
        const int64_t size = sizeOnDisk(path);
        if (size >= 0)
            m_closedSizes[path] = size;
    }
    // Released only once the file is finished and measured, so nobody can reserve the path before
    // that.
    if (paths && !path.empty())
        paths->release(path);

    std::deque<StoreEvent> events;
    for (int code : listener.codes) {
        StoreEvent event;
        std::memset(&event, 0, sizeof(event));
        // A failed open gets the store's own event type; other codes pass through unchanged.
        event.type = code == MEDIA_WRITER_FILE_OPEN_FAILED ? STORE_EVENT_WRITER_OPEN_FAILED : code;
        event.time = clock->now_s();
        std::memcpy(event.device, closed.device, sizeof(event.device));
        event.record = closed;
        events.push_back(event);
    }
    if (work.rowFollows && !path.empty()) {
        // These events wait for updateRow, so the sink hears of them after the row holds its final
        // figures. Without a following row they are delivered at once below, as no update would
        // ever release them.
        auto& held = m_held[path];
        held.insert(held.end(), events.begin(), events.end());
        return;
    }
    for (StoreEvent& event : events)
        deliver(event);
}

void StoreChannelThread::insertRow(StoreRecord& record)
{
    std::shared_ptr<DataStore> store;
    {
        comn::AutoLock lock(m_lock);
        store = m_store;
    }
    if (store && store->insertRecord(&record)) {
        // Remembered only after a successful insert; after a failed one updateRow finds no id and
        // leaves the table alone.
        m_rowIds[record.filePath] = record.id;
        return;
    }
    CLog::warning("failed to insert record. device:%s, path:%s\n", record.device, record.filePath);
}

void StoreChannelThread::updateRow(StoreRecord& record)
{
    std::shared_ptr<DataStore> store;
    {
        comn::AutoLock lock(m_lock);
        store = m_store;
    }
    const std::string path = record.filePath;
    auto id = m_rowIds.find(path);
    if (id == m_rowIds.end()) {
        CLog::warning("no row to update. path:%s\n", record.filePath);
    } else {
        // The record was queued without waiting for the insert, so its id comes from the map.
        record.id = id->second;
        auto size = m_closedSizes.find(path);
        if (size != m_closedSizes.end())
            record.fileSize = size->second;
        if (!store || !store->updateRecord(&record))
            CLog::warning("failed to update record. id:%d, path:%s\n", record.id, record.filePath);
    }
    // Held events go out even when the row is missing or its update failed.
    auto held = m_held.find(path);
    if (held != m_held.end()) {
        std::deque<StoreEvent> events = std::move(held->second);
        m_held.erase(held);
        for (StoreEvent& event : events)
            deliver(event);
    }
}

void StoreChannelThread::deliver(StoreEvent& event)
{
    // These two types are not about one file, so their record is not looked at and no map entry is
    // touched.
    const bool carriesRecord = event.type != STORE_EVENT_NO_SPACE && event.type != STORE_EVENT_RECORDS_CLEARED;
    std::string path;
    if (carriesRecord && event.record.filePath[0]) {
        path = event.record.filePath;
        auto id = m_rowIds.find(path);
        // An id the event already carries is kept; only 0 is filled in.
        if (id != m_rowIds.end() && event.record.id == 0)
            event.record.id = id->second;
        auto size = m_closedSizes.find(path);
        // Only "closed" gets the finished size; other events keep the figure they were queued
        // with.
        if (size != m_closedSizes.end() && event.type == STORE_EVENT_FILE_CLOSED)
            event.record.fileSize = size->second;
    }
    DorvaneSink* sink = nullptr;
    {
        comn::AutoLock lock(m_lock);
        sink = m_sink;
    }
    // Called without the lock, so the sink may queue new work from here.
    if (sink)
        sink->onEvent(event);
    // The file's story ends with "closed": its id is no longer needed.
    if (event.type == STORE_EVENT_FILE_CLOSED && !path.empty()) {
        m_rowIds.erase(path);
        m_closedSizes.erase(path);
    }
}

}  // namespace av
