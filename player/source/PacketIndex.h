#pragma once

// The in-memory index of a recorded-packet file: one entry per packet record, loaded from the
// ".idx" file beside the data file. The index file has no header; each entry is 24 bytes,
// little-endian, packed: int32 stream index, int64 timestamp (microseconds), int32 key flag,
// int64 byte position of the packet record's header in the data file.
//
// Threading: not locked; an index belongs to the player's command thread. Another process may
// append to the file meanwhile: only whole entries are ever taken, and reload() picks up the
// entries appended since the last load.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "FileUtil.h"

namespace av {

class PacketIndex {
public:
    struct Entry {
        int32_t streamIndex = 0;  // 0 video, 1 audio
        int64_t timestamp = 0;    // microseconds
        int32_t key = 0;          // 1 for a key frame
        int64_t position = 0;     // of the packet record's header in the data file
    };

    static constexpr size_t kEntrySize = 24;

    PacketIndex() = default;
    virtual ~PacketIndex() = default;

    PacketIndex(const PacketIndex&) = delete;
    PacketIndex& operator=(const PacketIndex&) = delete;

    // Closes an open file, opens `path` and loads every whole entry (replacing those held).
    // False, with the entries untouched, when the file cannot be opened.
    bool open(const char* path);
    // Closes the file; the entries stay.
    void close();
    bool isOpen() const { return file_ != nullptr; }

    // Appends the whole entries written since the last load. True when at least one came.
    bool reload();

    // Last entry's timestamp minus the first's (microseconds), saturated; 0 with fewer than 2
    // entries or when the last lies before the first.
    int64_t getDuration() const;

    // The first entry, in file order, whose timestamp is at least the first entry's plus
    // `offset_us`; with a single entry, that entry. False when there are no entries or every
    // timestamp is below the target. `index` (when given) receives the entry's position in the
    // index.
    bool find(int64_t offset_us, Entry& entry, size_t* index = nullptr) const;

    // The first entry's timestamp plus `offset_us`, saturated (0 plus the offset when empty).
    int64_t targetOf(int64_t offset_us) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    // Reads entries from the current file position until no whole entry is left; the count.
    size_t loadFrom();

    std::vector<Entry> entries_;
    comn::FilePtr file_;
};

}  // namespace av
