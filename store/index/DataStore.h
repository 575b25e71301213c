#pragma once

// The store's record and event index.
//
// Threading: every operation may be called from any thread at once (the store's API threads,
// every channel worker, the directory watch and record clearing); an implementation
// serialises its use of the database itself. Records passed in are read during the call only;
// output arrays are written during the call only. While closed, every operation answers
// false or 0 and touches nothing.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "StoreRecord.h"

class DataStore {
public:
    virtual ~DataStore() = default;

    // Opens (creating when missing) the database file and creates the tables that are missing.
    // True only when the file opened as a database and both tables exist afterwards; otherwise
    // the connection is closed again. An open database is closed first. An empty path fails.
    virtual bool openDb(const std::string& path) = 0;
    virtual void closeDb() = 0;
    virtual bool isDbOpen() = 0;

    // Inserts one Record row (its id is left to the database); on success rec->id = the new
    // row id. False, rec untouched, on failure.
    virtual bool insertRecord(av::StoreRecord* rec) = 0;

    // Sets STOP_TIME, FILE_SIZE, DURATION and EVENTS from the record: for the row with rec->id
    // when that is not 0, else for the newest row (highest id) whose FILE_PATH equals
    // rec->filePath. True when a row was changed.
    virtual bool updateRecord(const av::StoreRecord* rec) = 0;

    // True when a row with that id was deleted.
    virtual bool deleteRecordRow(int id) = 0;

    // Records matching the filter (null: no condition), by START_TIME then ID ascending,
    // skipping `offset` rows when offset >= 0, at most `max` of them copied into out.
    // Result: the number copied (0 for max <= 0, a null out or any failure).
    virtual int findRecords(const av::RecordFilter* filter, int offset, av::StoreRecord* out, int max) = 0;

    // Rows matching the filter; 0 on any failure.
    virtual int countRecords(const av::RecordFilter* filter) = 0;

    // Deletes rows of the device (when not empty) in [startFrom, startTo) (each bound when not
    // 0); events 0 only rows whose EVENTS is 0, > 0 rows sharing a bit with it, < 0 any.
    virtual bool deleteRecords(const char* device, int64_t startFrom, int64_t startTo, int events) = 0;

    // True, the row copied into out, when the id exists.
    virtual bool getRecordRow(int id, av::StoreRecord* out) = 0;

    // The oldest row (lowest id) whose FILE_NAME equals fileName.
    virtual bool findRecordByName(const char* fileName, av::StoreRecord* out) = 0;

    // Inserts one Event row; on success ev->id = the new row id.
    virtual bool insertEvent(av::StoreEventRecord* ev) = 0;

    virtual bool deleteEventRow(int id) = 0;

    // Events of the device (when not empty) in [startFrom, startTo) (each bound when not 0)
    // whose TYPE shares a bit with `events` (when not 0), by START_TIME then ID, at most max.
    virtual int findEvents(const char* device, int64_t startFrom, int64_t startTo, int events,
                           av::StoreEventRecord* out, int max) = 0;

    // Prints the events findEvents would select (without its limit) to standard output, each
    // column as "name = value" and a blank line after each row.
    virtual bool dumpEvents(const char* device, int64_t startFrom, int64_t startTo, int events) = 0;

    virtual bool getEventRow(int id, av::StoreEventRecord* out) = 0;

    // Records of the device (every device when null or empty), by START_TIME then ID, from
    // `offset` (a negative offset counts as 0), at most max.
    virtual int findRecordsByDevice(const char* device, int offset, av::StoreRecord* out, int max) = 0;

    // As findRecords, leaving out every row whose FILE_PATH is one of busyPaths (the files
    // that channels are writing or closing), so a LIMIT counts only rows that may be used.
    virtual int findRecordsExcept(const av::RecordFilter* filter, const std::vector<std::string>& busyPaths,
                                  int offset, av::StoreRecord* out, int max) = 0;

    // Rows whose STOP_TIME is 0 or NULL (files being written, or left open by a crash), by
    // ID, skipping `offset`, at most max. Result: the number copied.
    virtual int findUnfinishedRecords(int offset, av::StoreRecord* out, int max) = 0;

    // FILE_PATH -> DEVICE of every row (the newest row of a path when several share it).
    virtual std::map<std::string, std::string> recordDevicesByPath() = 0;
};
