#pragma once

// Removes the index rows of one device (every device when the name is null or empty) whose
// media file no longer exists, in one pass on its own thread, then tells its sink how many
// rows it removed. The files themselves are never touched.
//
// The pass pages through the rows oldest first. A removed row moves the rows behind it up, so
// the next page starts after the rows kept in this one only: every row is examined once and
// the pass ends when a page comes back empty.
//
// Threading: construct, start and stop from the owner's thread; stop() joins, and a pass that
// is stopped does not call the sink. The sink is called on the clearing thread.

#include <atomic>
#include <memory>
#include <string>

#include "DataStore.h"
#include "Thread.h"

class RecordClearSink {
public:
    virtual ~RecordClearSink() = default;
    virtual void onRecordCleared(const char* device, int count) = 0;
};

class RecordClearThread : public comn::Thread {
public:
    // Rows read per query, bounding the memory of a pass.
    static constexpr int kPageSize = 256;

    // Not owned: sink (may be null). Takes the store-wide stack size.
    RecordClearThread(std::shared_ptr<DataStore> store, const char* device, RecordClearSink* sink);
    ~RecordClearThread() override;

    const std::string& getDevice() const { return m_device; }
    // Rows removed so far.
    int getCleared() const { return m_cleared.load(); }

protected:
    int run() override;

private:
    const std::shared_ptr<DataStore> m_store;
    const std::string m_device;
    RecordClearSink* const m_sink;
    std::atomic<int> m_cleared;
};
