#pragma once

// The store's index records: one recorded file, one noted event, and the conditions of a
// record query. Plain values passed by pointer between the store, its threads and hosts; a
// caller that keeps one copies it. Texts are zero-terminated; a text longer than its array
// keeps its first (size - 1) characters. Times are whole seconds since 1970.

#include <cstdint>

namespace av {

// Bytes of the device and recorder texts (44 characters and the terminating zero).
constexpr int kStoreNameSize = 45;
// Bytes of the file name, path, url and memo texts (259 characters, the old path limit).
constexpr int kStorePathSize = 260;

// One row of the Record table: a media file.
struct StoreRecord {
    int32_t id;                       // row id; 0 = not yet known
    char device[kStoreNameSize];      // channel (device) name
    int64_t startTime;                // seconds
    int64_t stopTime;                 // seconds; 0 while recording
    char fileName[kStorePathSize];    // file name without directory
    char filePath[kStorePathSize];    // full path
    int64_t fileSize;                 // bytes written
    int32_t duration;                 // seconds
    char url[kStorePathSize];
    int32_t events;                   // OR of the event types noted while the file was open
    int32_t type;                     // record type set on the channel
    char recorder[kStoreNameSize];
    char memo[kStorePathSize];
};

// One row of the Event table.
struct StoreEventRecord {
    int32_t id;
    int32_t type;
    char device[kStoreNameSize];
    char name[kStorePathSize];
    int64_t startTime;                // seconds
    char memo[kStorePathSize];        // the column holds 511 characters; the record keeps 259
};

// Conditions of a Record query; a field at its neutral value adds no condition.
struct RecordFilter {
    int32_t type;                     // used when > 0
    int64_t startFrom;                // used when != 0: START_TIME >= startFrom
    int64_t startTo;                  // used when != 0: START_TIME < startTo
    const char* device;               // used when not null and not empty
    const char* recorder;             // used when not null and not empty
};

}  // namespace av
