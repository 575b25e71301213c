#include "RecordClearThread.h"

#include <cstring>
#include <vector>

#include "FileUtil.h"
#include "Log.h"
#include "StoreSettings.h"

RecordClearThread::RecordClearThread(std::shared_ptr<DataStore> store, const char* device, RecordClearSink* sink)
    : m_store(std::move(store)), m_device(device ? device : ""), m_sink(sink), m_cleared(0)
{
    setStackSize(av::storeSettings::stackSize());
}

RecordClearThread::~RecordClearThread()
{
    // The pass uses the members: it ends before they go.
    stop();
}

int RecordClearThread::run()
{
    std::vector<av::StoreRecord> page(kPageSize);
    const char* device = m_device.empty() ? nullptr : m_device.c_str();
    // Rows kept so far: the rows before them are gone, so the next page starts after these.
    int offset = 0;
    while (m_store && !getExitFlag()) {
        std::memset(page.data(), 0, page.size() * sizeof(av::StoreRecord));
        const int count = m_store->findRecordsByDevice(device, offset, page.data(), kPageSize);
        if (count <= 0)
            break;
        for (int i = 0; i < count && !getExitFlag(); ++i) {
            const av::StoreRecord& rec = page[size_t(i)];
            // A row whose delete failed stays, and so counts as kept.
            if (!comn::fileExists(rec.filePath) && m_store->deleteRecordRow(rec.id))
                ++m_cleared;
            else
                ++offset;
        }
    }
    const int cleared = m_cleared.load();
    CLog::info("device(%s) record cleared %d\n", m_device.c_str(), cleared);
    if (!getExitFlag() && m_sink)
        m_sink->onRecordCleared(m_device.c_str(), cleared);
    return 0;
}
