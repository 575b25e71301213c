/*
 * Loads fixed-size records from an index file into a vector and answers duration and seek queries
 * from that vector alone, so they still work after the file is closed. The opening load and a
 * later reload share one reading loop, which starts wherever the file is positioned. Lookups turn
 * an offset into an absolute timestamp and search by halves, which needs timestamps that never
 * decrease.
 */
#include "PacketIndex.h"

#include <algorithm>
#include <cstdint>

#include "SaturatingMath.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace av {

bool PacketIndex::open(const char* path) {
    close();
    if (!path) {
        return false;
    }
    file_.reset(std::fopen(path, "rb"));
    if (!file_) {
        return false;
    }
    entries_.clear();
    loadFrom();
    return true;
}

void PacketIndex::close() { file_.reset(); }

bool PacketIndex::reload() {
    if (!file_) {
        return false;
    }
    // A read that reached the end has set the end-of-file state; the writer may have
    // appended since. A partial entry left behind is read again from its start.
    std::clearerr(file_.get());
    // The number of entries held gives the place to read on: with 3 entries that is byte 72, so no
    // entry is taken twice.
    const int64_t offset = static_cast<int64_t>(entries_.size() * kEntrySize);
    if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        return false;
    }
    return loadFrom() > 0;
}

size_t PacketIndex::loadFrom() {
    size_t added = 0;
    uint8_t bytes[kEntrySize];
    while (std::fread(bytes, 1, kEntrySize, file_.get()) == kEntrySize) {
        Entry entry;
        // Fields are decoded one by one at offsets 0, 4, 12 and 16, because the packed file layout
        // lacks the struct's padding.
        entry.streamIndex = static_cast<int32_t>(AV_RL32(bytes));
        entry.timestamp = static_cast<int64_t>(AV_RL64(bytes + 4));
        entry.key = static_cast<int32_t>(AV_RL32(bytes + 12));
        entry.position = static_cast<int64_t>(AV_RL64(bytes + 16));
        entries_.push_back(entry);
        ++added;
    }
    return added;
}

int64_t PacketIndex::getDuration() const {
    if (entries_.size() < 2) {
        return 0;
    }
    // The timestamps come from the file: one that runs backwards has no length.
    return std::max<int64_t>(util::saturatingSub(entries_.back().timestamp, entries_.front().timestamp), 0);
}

bool PacketIndex::find(int64_t offset_us, Entry& entry, size_t* index) const {
    if (entries_.empty()) {
        return false;
    }
    size_t found = 0;
    if (entries_.size() > 1) {
        const int64_t target = targetOf(offset_us);
        // With timestamps 1000, 1040 and 1080, offset 50 gives target 1050 and finds index 2;
        // offset 90 gives 1090 and fails.
        const auto it = std::lower_bound(
            entries_.begin(), entries_.end(), target,
            [](const Entry& e, int64_t value) { return e.timestamp < value; });
        if (it == entries_.end()) {
            return false;
        }
        found = static_cast<size_t>(it - entries_.begin());
    }
    entry = entries_[found];
    if (index) {
        *index = found;
    }
    return true;
}

int64_t PacketIndex::targetOf(int64_t offset_us) const {
    const int64_t first = entries_.empty() ? 0 : entries_.front().timestamp;
    return util::saturatingAdd(first, offset_us);
}

}  // namespace av
