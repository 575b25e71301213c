#pragma once

// What a crash leaves in the index, and how opening the store repairs it.
//
// The store writes a file first and its row after: a file's row is inserted once its writer
// has created the file, and completed (stop time, duration, size) once its writer has finished
// it, both by the channel's worker in that order. A process killed in between leaves rows with
// stop time 0 (the files open at the kill, and a file finished at a switch whose update was
// still queued) and files without a row (a file created at a switch whose insert was still
// queued). Repair completes each such row from its file and gives each record file without a
// row one, so that search and the space policy see every file.
//
// A repaired file's length is its media duration when FFmpeg reads one from its timestamps:
// that is what a player shows, whatever the host's clock did. A file FFmpeg cannot read that
// way (an unfinished MP4 without its index, a raw file) takes the time of its last write
// (mtime) instead, the same wall clock the store stamps its rows with. The size is always the
// file's size on disk.
//
// Threading: the functions hold no state; the DataStore serialises its own calls. Files that
// channels are writing (the busy paths) are left alone.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DataStore.h"

namespace av {

// What the repair reads from a file on disk.
struct RecordFileFacts {
    int64_t size = 0;         // bytes on disk
    int64_t modified_s = 0;   // last write, seconds since 1970
    int64_t duration_s = -1;  // media duration from the file's timestamps; -1: not readable
};

namespace indexrepair {

// Stats the file and asks FFmpeg for its media duration. False when the file is not there.
bool inspectFile(const std::string& path, RecordFileFacts& facts);

// The row of a file left open, completed: duration from the media, else up to the last write
// (never negative); stop = start + duration; size = the file's size.
void completeRow(StoreRecord& row, const RecordFileFacts& facts);

// A row for a record file the index lacks: it ends at its last write and starts its media
// duration (0 when unknown) earlier.
StoreRecord rowForFile(const std::string& path, const std::string& device, const RecordFileFacts& facts);

// Files the channels write: the extensions of every file format. Side files are not records.
bool isRecordFile(const std::string& path);

// The device of an unknown file: that of the known file in the same directory whose name
// shares the longest start with its name (names begin with the channel and the time), else
// the directory's name when the file lies below the record directory (the per-device
// sub-directory), else "".
std::string guessDevice(const std::string& path, const std::string& recordDir,
                        const std::map<std::string, std::string>& devicesByPath);

// Completes the unfinished rows whose files exist and are not busy; the number completed.
int completeUnfinishedRows(DataStore& store, const std::function<bool(const std::string&)>& busy);

// Gives a row to every record file below recordDir that has none and is not busy; the number
// added.
int addMissingRows(DataStore& store, const std::string& recordDir,
                   const std::function<bool(const std::string&)>& busy);

}  // namespace indexrepair
}  // namespace av
