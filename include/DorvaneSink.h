#pragma once

// Events of the recording store and the sink a host registers to receive them.
//
// Threading: events reach the sink on the store thread that made them: a channel's worker
// (channel events, in the order the channel made them), the free-space watch (256, 8) or the
// record-clearing thread (8192). A sink must accept calls from several threads at once. The
// event and the text in it are valid only during the call. A sink may call any store
// operation; close, closeChannel and clearRecords called from a sink finish on another thread.

#include <cstdint>

#include "MtExport.h"
#include "StoreRecord.h"

namespace av {

// Codes of StoreEvent::type.
enum StoreEventType : int32_t {
    STORE_EVENT_FILE_OPENED = 1,         // a file exists and its row was written; record: the file
    STORE_EVENT_FILE_CLOSED = 2,         // a file was finished and its row updated; record: the file
    STORE_EVENT_FILE_SWITCH = 4,         // between the close of one file and the open of the next
    STORE_EVENT_RECORD_DELETED = 8,      // deleted to free space; record: the deleted record
    STORE_EVENT_WRITER_OPEN_FAILED = 16, // no file could be made: no usable record directory, its
                                         // folder cannot be made, or the writer cannot create it
    STORE_EVENT_NO_SPACE = 256,          // a record directory (or all of them) is short of space
    STORE_EVENT_WRITER_OPENED = 4096,    // the writer created its file
    STORE_EVENT_WRITER_CLOSED = 4097,    // the writer finished its file; record: that file
    STORE_EVENT_RECORDS_CLEARED = 8192,  // clearing ended; record.id: rows cleared, record.device
};

// Event-table type the store writes when a record directory is short of space.
constexpr int32_t STORE_EVENT_ROW_NO_SPACE = 32768;

// What event 256 carries in place of a record.
struct StoreSpaceInfo {
    char dir[260];  // the directory, empty when every directory is full
    int64_t totalMB;
    int64_t freeMB;
    float freeRatio;
};

// One store event. Zero-filled before use; texts are zero-terminated.
struct StoreEvent {
    int32_t type;      // StoreEventType
    int64_t time;      // seconds since 1970 (UTC)
    char device[45];   // channel name; empty for store-wide events
    union {
        StoreRecord record;     // every event but 256
        StoreSpaceInfo space;   // event 256
    };
};

class DORVANE_API DorvaneSink {
public:
    virtual ~DorvaneSink();
    virtual void onEvent(const StoreEvent& event) = 0;
};

}  // namespace av
