#pragma once

// The index on one SQLite database file ("Dorvane.s3db" by default). One connection; one lock
// held around each whole statement (prepare, bind, steps, finalise) and around an insert
// together with the reading of its new row id, so concurrent callers never interleave on the
// connection. Every value from a caller is a bound parameter; statement texts are fixed apart
// from which conditions are present.

#include <atomic>
#include <memory>

#include "CriticalSection.h"
#include "DataStore.h"
#include "Sqlite.h"

class CDataStore : public DataStore {
public:
    CDataStore();
    ~CDataStore() override;
    CDataStore(const CDataStore&) = delete;
    CDataStore& operator=(const CDataStore&) = delete;

    bool openDb(const std::string& path) override;
    void closeDb() override;
    bool isDbOpen() override;
    bool insertRecord(av::StoreRecord* rec) override;
    bool updateRecord(const av::StoreRecord* rec) override;
    bool deleteRecordRow(int id) override;
    int findRecords(const av::RecordFilter* filter, int offset, av::StoreRecord* out, int max) override;
    int countRecords(const av::RecordFilter* filter) override;
    bool deleteRecords(const char* device, int64_t startFrom, int64_t startTo, int events) override;
    bool getRecordRow(int id, av::StoreRecord* out) override;
    bool findRecordByName(const char* fileName, av::StoreRecord* out) override;
    bool insertEvent(av::StoreEventRecord* ev) override;
    bool deleteEventRow(int id) override;
    int findEvents(const char* device, int64_t startFrom, int64_t startTo, int events,
                   av::StoreEventRecord* out, int max) override;
    bool dumpEvents(const char* device, int64_t startFrom, int64_t startTo, int events) override;
    bool getEventRow(int id, av::StoreEventRecord* out) override;
    int findRecordsByDevice(const char* device, int offset, av::StoreRecord* out, int max) override;
    int findRecordsExcept(const av::RecordFilter* filter, const std::vector<std::string>& busyPaths,
                          int offset, av::StoreRecord* out, int max) override;
    int findUnfinishedRecords(int offset, av::StoreRecord* out, int max) override;
    std::map<std::string, std::string> recordDevicesByPath() override;

private:
    // Creates the missing tables and checks that both exist; lock held.
    bool createTables();
    // Runs fixed DDL text; logs a failure. Lock held.
    bool execute(const std::string& sql);
    // Under the lock: prepares sql, binds it and hands the statement to use; fallback while
    // closed or when a bind fails.
    template <typename Result, typename Bindings, typename Use>
    Result query(const std::string& sql, const Bindings& bindings, Result fallback, Use use);
    // Under the lock: prepares, binds and runs sql; false, logged, when any step fails, else
    // done(database) while the lock is still held.
    template <typename Bindings, typename Done>
    bool change(const std::string& sql, const Bindings& bindings, Done done);

    comn::CriticalSection m_lock;
    // Written under m_lock; isDbOpen reads it without.
    std::unique_ptr<sqlite::Database> m_db;
    std::atomic<bool> m_open;
};
