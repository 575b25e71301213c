#pragma once

// The worker of one recording channel. It takes the slow and outward work off the thread that
// feeds the channel: finishing the writers of closed files, writing the files' index rows and
// delivering the channel's events. All three go through one queue and are done strictly in
// the order they were queued, so when a sink receives "file closed" the file is finished and
// its row updated, and a row is always written before an event that was queued after it.
//
// Rows: the worker remembers the id that each file's insert got and updates the row by that
// id, never by path. The events a writer fires while the worker finishes it (4097) carry the
// record of the file that closed and are delivered right after that file's row update.
//
// Threading: the queue operations and setters are safe from any thread; the producers (the
// feeding thread, host threads, a writer reporting on the feeding thread) only push and set
// the wake-up event. Everything else runs on the worker thread without the queue lock, which
// is a leaf: it is never held while another lock is taken or anything is called out. A
// stopped worker has done everything queued before the stop; it can be started again.

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "CriticalSection.h"
#include "DataStore.h"
#include "DorvaneSink.h"
#include "Event.h"
#include "MediaWriter.h"
#include "RecordNaming.h"
#include "StoreClock.h"
#include "Thread.h"

namespace av {

class StoreChannelThread : public comn::Thread {
public:
    // Takes the store-wide stack size.
    StoreChannelThread();
    ~StoreChannelThread() override;

    void queueEvent(const StoreEvent& event);
    // insert: a new row for a file that now exists; else the final figures of a closed file.
    void queueRecord(const StoreRecord& record, bool insert);
    // Takes the writer (an empty pointer is ignored) to finish and free it on this thread.
    // `closed` is its file's record as closed; rowFollows tells that the channel queues that
    // row's update next (false for a file that was never created). The path in `closed` is
    // released from the reserved paths once the file is finished.
    void queueWriter(std::shared_ptr<MediaWriter>& writer, const StoreRecord& closed, bool rowFollows);

    // Starts the worker when it does not run.
    bool begin();
    // Does everything queued so far, then ends the worker and waits for it. Never from the
    // worker itself.
    void finish();

    // Not owned; receives every event. Null drops them.
    void setSink(DorvaneSink* sink);
    void setDataStore(const std::shared_ptr<DataStore>& store);
    void setReservedPaths(const std::shared_ptr<ReservedPaths>& paths);
    void setClock(const std::shared_ptr<StoreClock>& clock);

    // The work in the queue (tests).
    size_t pending() const;
    // Files whose row id or held events the worker still keeps (tests; while it does not run).
    size_t trackedFiles() const { return m_rowIds.size() + m_held.size() + m_closedSizes.size(); }

protected:
    int run() override;
    void doStop() override;

private:
    enum class Kind { CloseWriter, InsertRow, UpdateRow, Deliver };

    struct Work {
        explicit Work(Kind k) : kind(k) { std::memset(&event, 0, sizeof(event)); }
        Kind kind;
        bool rowFollows = false;
        std::shared_ptr<MediaWriter> writer;
        StoreEvent event;  // Deliver: the event; rows and writers: event.record
    };

    void push(Work&& work);
    // Does the queued work until the queue is empty.
    void drain();
    void closeWriter(Work& work);
    void insertRow(StoreRecord& record);
    void updateRow(StoreRecord& record);
    void deliver(StoreEvent& event);

    comn::Event m_wake;

    // Guarded by m_lock.
    mutable comn::CriticalSection m_lock;
    std::deque<Work> m_queue;
    DorvaneSink* m_sink = nullptr;
    std::shared_ptr<DataStore> m_store;
    std::shared_ptr<ReservedPaths> m_paths;
    std::shared_ptr<StoreClock> m_clock;

    // Worker thread only.
    std::map<std::string, int> m_rowIds;                    // path -> id its insert got
    std::map<std::string, std::deque<StoreEvent>> m_held;   // writer events waiting for their row
    std::map<std::string, int64_t> m_closedSizes;           // path -> size of the finished file
};

}  // namespace av
