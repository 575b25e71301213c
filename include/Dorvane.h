#pragma once

// The recording store: record directories, recording channels and the SQLite index of
// records and events.
//
// av::Dorvane::instance() is the process-wide store; av::createDorvane makes a separate one
// (it shares the process-wide settings). Call av::Dorvane::startup once before anything else
// and av::Dorvane::cleanup after the host closed the store.
//
// Threading: every operation may be called from any thread. Events reach the sink on the
// store's own threads (see DorvaneSink.h). Settings that channels copy (file format, file
// duration) reach the channels already open; the process-wide settings (stack size,
// sub-directory per device, AAC transcoding, file name pattern) take effect with the next
// thread or file.
//
// Channels: a channel handed out by openChannel stays valid until its holder gives it back
// with closeChannel, whatever happens to the store meanwhile. close() ends the recording of
// every channel (their files are finished and indexed, the log says which channel stopped);
// a channel closed that way records no more: startRecord answers false (logged), writes
// answer 0 and its setters do nothing that shows, even after the store is opened again. Its
// holder still gives it back with closeChannel, before or after the store opens again. A
// store that is destroyed frees the channels nobody gave back: a holder must not outlive it.
//
// Record directories: one that disappears is made again at a channel's next file. One that
// cannot be used (a file in its place, not writable, its disk not measurable) is passed over
// for the next directory; its figures count nowhere (getDiskSpace, event 256) and the space
// policy never deletes records for it. A channel that finds no usable directory, or cannot
// make its file's directory, reports event 16 at once, once until it creates a file again.
//
// Times are seconds since 1970 (UTC); sizes of disks are in megabytes.

#include <cstdint>

#include "DorvaneChannel.h"
#include "DorvaneSink.h"
#include "MtExport.h"
#include "StoreRecord.h"

namespace av {

class DORVANE_API Dorvane {
public:
    Dorvane();
    Dorvane(const Dorvane& other);
    virtual ~Dorvane();
    Dorvane& operator=(const Dorvane& other);

    // Opens the index at dbPath (null or empty: the path given before, else "DB.Path" of
    // "Dorvane.ini", else "Dorvane.s3db") and starts the free-space watch. An open store
    // answers true and changes nothing.
    virtual bool open(const char* dbPath) = 0;
    // Ends the recording of every channel (see "Channels" above: each stays valid until given
    // back), stops the watch and the clearing, closes the index.
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    // A new channel for the device (names need not be unique); opens the store when needed.
    // Null for a null or empty name or when the index cannot open.
    virtual DorvaneChannel* openChannel(const char* name) = 0;
    // Closes and frees the channel, also one that close() ended; null and a channel given back
    // already are ignored.
    virtual void closeChannel(DorvaneChannel* channel) = 0;
    // A channel of exactly that name is open.
    virtual bool hasChannel(const char* name) = 0;
    // av::MediaFileFormat of the next files of every channel.
    virtual void setFileFormat(int format) = 0;
    // Seconds per file; 0 or less is ignored.
    virtual void setFileDuration(int seconds) = 0;
    // Records matching the filter (null: all), oldest first, from offset; the count written.
    virtual int findRecord(const RecordFilter* filter, int offset, StoreRecord* out, int max) = 0;
    virtual int countRecord(const RecordFilter* filter) = 0;
    virtual bool getRecord(int id, StoreRecord* out) = 0;
    // One event row; the first open channel of that device also notes the type in the row of
    // the file it is writing.
    virtual bool writeEvent(const char* device, int type, const char* name, const char* memo) = 0;
    virtual int findEvent(const char* device, int64_t from, int64_t to, int typeMask,
                          StoreEventRecord* out, int max) = 0;
    // Not owned; null removes it. Returns once no store thread is inside the previous sink.
    virtual void setSink(DorvaneSink* sink) = 0;
    // Adds a record directory of which recordings may fill `percent` (0..1) of its disk;
    // creates it when missing.
    virtual bool setRecordDir(const char* path, float percent) = 0;
    // Deletes the record's file, its ".json" side file and then its row. false for an unknown
    // id, a file a channel is writing and a file that cannot be deleted.
    virtual bool deleteRecord(int id) = 0;
    virtual void setAacTranscode(bool on) = 0;
    // Below 1: stop recording when every directory is full; else delete the oldest records.
    virtual void setSpacePolicy(int policy) = 0;
    // As deleteRecord, for the record of that file name.
    virtual bool deleteRecordByFileName(const char* fileName) = 0;
    virtual void setDeviceSubDir(bool on) = 0;
    // Null or empty is ignored.
    virtual void setFileNamePattern(const char* pattern) = 0;
    virtual bool findRecordByFileName(const char* fileName, StoreRecord* out) = 0;
    // Stored; has no effect.
    virtual void setIntParam(int value) = 0;
    // Removes, on a thread of its own, the rows of the device (null or empty: every device)
    // whose files are gone; event 8192 reports the count.
    virtual bool clearRecords(const char* device) = 0;
    virtual bool addRecordDir(const char* path, float percent) = 0;
    virtual bool removeRecordDir(const char* path) = 0;
    // The current record directory ("" when none). The text is the calling thread's own: it
    // stays valid until the same thread calls getRecordDir again (on any store) or ends;
    // calls from other threads do not touch it.
    virtual const char* getRecordDir() = 0;
    // Free megabytes below which a directory counts as full (at least 100).
    virtual void setMinFreeSpace(int64_t megabytes) = 0;
    // Totals over the record directories whose last measurement succeeded.
    virtual bool getDiskSpace(int64_t* totalMB, int64_t* freeMB, double* freeRatio) = 0;

    static void startup();
    static void cleanup();
    static Dorvane& instance();
    // Stack of store threads built from now on; negative values are ignored.
    static void setStackSize(int bytes);
};

// A separate store (not opened) with its own index at dbPath (null or empty: as open).
DORVANE_API Dorvane* createDorvane(const char* dbPath);
// Closes and frees a store from createDorvane; the process-wide store and null are ignored.
// Not from a sink of that store.
DORVANE_API void destroyDorvane(Dorvane* store);

}  // namespace av
