// The index beside a recorded-packet file, as found on disk: any bytes load, with a duration
// that is never negative, and every seek target finds an entry or none.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PacketIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchDir::file("clip.pkt.idx");
    if (!fuzz::ScratchDir::write(path, data, size)) return 0;
    av::PacketIndex index;
    if (!index.open(path.c_str())) return 0;
    fuzz::check(index.entries().size() == size / av::PacketIndex::kEntrySize, "every whole entry is taken");
    const int64_t duration = index.getDuration();
    fuzz::check(duration >= 0, "a duration is never negative");
    for (int64_t offset : {int64_t{0}, duration / 2, duration, INT64_MAX, int64_t{-1}, INT64_MIN}) {
        av::PacketIndex::Entry entry;
        size_t at = 0;
        if (index.find(offset, entry, &at)) {
            fuzz::check(at < index.entries().size(), "a found entry is in the index");
        }
        index.targetOf(offset);
    }
    index.reload();
    return 0;
}
