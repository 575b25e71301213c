#pragma once

// The store object: the index, the record directories with their free-space watch, the
// recording channels, record clearing and the space policy.
//
// Threads: host calls come from any thread. The store's own threads are the channels'
// workers, the directory watch (which runs the space policy through onNotEnoughSpace), the
// record-clearing thread and the deferred-work thread. Events reach the host's sink through a
// gate: setSink(nullptr) returns only when no other thread is inside the old sink, and close,
// closeChannel and clearRecords called from inside a sink hand what would make a store thread
// wait for itself to the deferred-work thread.
//
// Locks: the open lock, then the store's own small lock (closed state, database path,
// clearing thread), then the lock of a channel map. The map locks and the gate's lock are
// leaves: nothing is called out while one is held (channel operations run on copies taken out
// of the maps). The open lock serialises opening and closing the index and is never held while
// a thread is joined or a sink is called.
//
// Channels handed out stay valid until their holders give them back: close() moves them,
// closed, to the retired map, where closeChannel finds and frees them.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CDorvaneChannel.h"
#include "DataStore.h"
#include "DeferredWork.h"
#include "DiskSpaceProbe.h"
#include "Dorvane.h"
#include "Map.h"
#include "RecordClearThread.h"
#include "RecordDirManager.h"
#include "RecordNaming.h"
#include "SinkGate.h"
#include "StoreClock.h"
#include "WriterMaker.h"

namespace av {

// The seams a test replaces; null members take the system's.
struct StoreSeams {
    std::shared_ptr<StoreClock> clock;
    std::shared_ptr<DiskSpaceProbe> probe;
    std::shared_ptr<WriterMaker> writers;
};

class CDorvane : public Dorvane, public DorvaneSink, public RecordDirManager::Sink, public RecordClearSink {
public:
    static constexpr int kDefaultFileDuration = 600;
    static constexpr int kDefaultSpacePolicy = 12;

    explicit CDorvane(const StoreSeams& seams = StoreSeams());
    ~CDorvane() override;

    bool open(const char* dbPath) override;
    void close() override;
    bool isOpen() override;
    DorvaneChannel* openChannel(const char* name) override;
    void closeChannel(DorvaneChannel* channel) override;
    bool hasChannel(const char* name) override;
    void setFileFormat(int format) override;
    void setFileDuration(int seconds) override;
    int findRecord(const RecordFilter* filter, int offset, StoreRecord* out, int max) override;
    int countRecord(const RecordFilter* filter) override;
    bool getRecord(int id, StoreRecord* out) override;
    bool writeEvent(const char* device, int type, const char* name, const char* memo) override;
    int findEvent(const char* device, int64_t from, int64_t to, int typeMask, StoreEventRecord* out,
                  int max) override;
    void setSink(DorvaneSink* sink) override;
    bool setRecordDir(const char* path, float percent) override;
    bool deleteRecord(int id) override;
    void setAacTranscode(bool on) override;
    void setSpacePolicy(int policy) override;
    bool deleteRecordByFileName(const char* fileName) override;
    void setDeviceSubDir(bool on) override;
    void setFileNamePattern(const char* pattern) override;
    bool findRecordByFileName(const char* fileName, StoreRecord* out) override;
    void setIntParam(int value) override;
    bool clearRecords(const char* device) override;
    bool addRecordDir(const char* path, float percent) override;
    bool removeRecordDir(const char* path) override;
    const char* getRecordDir() override;
    void setMinFreeSpace(int64_t megabytes) override;
    bool getDiskSpace(int64_t* totalMB, int64_t* freeMB, double* freeRatio) override;

    // The index file that open uses when given none.
    void setDbPath(const std::string& path);

    // Deletes the record's file, its side file, then its row. False, keeping the row, when a
    // channel writes or closes the file or the file cannot be deleted (one already gone counts
    // as deleted).
    bool deleteRecordFiles(const StoreRecord& record);
    // One Event row; the first channel of that name notes the type in its current file's row.
    bool insertEventRow(const char* device, StoreEventRecord& row);
    void requestStopAll();
    void requestSwitchAll();
    // The reaction when every directory is full.
    void applySpacePolicy();

    // DorvaneSink: every event of the store and its channels, passed to the host's sink.
    void onEvent(const StoreEvent& event) override;
    // RecordDirManager::Sink, on the watch thread.
    void onNotEnoughSpace(const std::string& dir, int64_t totalMB, int64_t freeMB, double freeRatio) override;
    // A directory became unusable: the channels writing there move on at their next key
    // frame, to another directory or to the same one made again.
    void onDirUnusable(const std::string& dir) override;
    // RecordClearSink, on the clearing thread.
    void onRecordCleared(const char* device, int count) override;

    // Internals for tests.
    std::shared_ptr<RecordDirManager> dirManager() const { return m_dirs; }
    std::shared_ptr<DataStore> dataStore() const { return m_store; }
    std::shared_ptr<ReservedPaths> reservedPaths() const { return m_paths; }
    std::shared_ptr<CDorvaneChannel> findChannel(const char* name);
    // Waits until work handed to the deferred thread is done.
    bool deferredIdle() const { return m_deferred.idle(); }
    // Waits for the clearing pass that runs (tests).
    void joinClearing();

private:
    std::vector<std::shared_ptr<CDorvaneChannel>> channels();
    // byHost: the host's open, which also opens a closed store again; else a channel's
    // implicit open, refused once the store was closed.
    bool openIndex(const char* dbPath, bool byHost);
    // Completes the rows a crash left open and gives a row to record files without one: in
    // every record directory, or only in onlyDir (a directory just added).
    void repairIndex(const std::string& onlyDir);
    void closeNow();
    int64_t now() { return m_clock->now_s(); }

    const std::shared_ptr<StoreClock> m_clock;
    const std::shared_ptr<WriterMaker> m_writers;
    const std::shared_ptr<ReservedPaths> m_paths;

    comn::Map<DorvaneChannel*, std::shared_ptr<CDorvaneChannel>> m_channels;
    // Closed with the store, not yet given back by their holders; they record nothing.
    comn::Map<DorvaneChannel*, std::shared_ptr<CDorvaneChannel>> m_retired;
    std::atomic<int> m_fileFormat{0};
    std::atomic<int> m_fileDuration{kDefaultFileDuration};
    SinkGate<DorvaneSink> m_gate;
    const std::shared_ptr<DataStore> m_store;
    const std::shared_ptr<RecordDirManager> m_dirs;
    std::atomic<int> m_spacePolicy{kDefaultSpacePolicy};
    std::atomic<int> m_intParam{0};

    std::mutex m_openLock;

    // Guarded by m_lock.
    std::mutex m_lock;
    bool m_closed = false;  // close ran and no open by the host since: no channel opens
    std::string m_dbPath;
    std::shared_ptr<RecordClearThread> m_clearer;

    // Last: shut down first, so deferred closes run while everything else still exists.
    DeferredWork m_deferred;
};

}  // namespace av
