// A recorded-packet file and its index as found on disk: the input is a 2-byte index length,
// the index, then the data file. Any bytes open and play to their end, or are refused.
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include "FuzzSupport.h"
#include "PacketFileSource.h"

namespace {

// Reads at most `count` packets; a read answers -11 for a skipped record.
void readSome(av::PacketFileSource& source, AVPacket* packet, int count) {
    for (int i = 0; i < count; ++i) {
        const int rc = source.read(*packet);
        if (rc != 0 && rc != -11) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes bytes(data, size);
    const size_t indexSize = static_cast<size_t>(bytes.u8()) << 8 | bytes.u8();
    const std::string index = bytes.take(indexSize);
    const std::string file = bytes.rest();
    const std::string path = fuzz::ScratchDir::file("clip.pkt");
    if (!fuzz::ScratchDir::write(path + ".idx", reinterpret_cast<const uint8_t*>(index.data()), index.size()) ||
        !fuzz::ScratchDir::write(path, reinterpret_cast<const uint8_t*>(file.data()), file.size())) {
        return 0;
    }

    av::PacketFileSource source;
    if (source.open(path, "") != 0) return 0;
    av::MediaFormat format;
    source.getFormat(format);
    fuzz::check(source.getDuration() >= 0, "a duration is never negative");
    fuzz::check(format.width >= 0 && format.width <= 16384 && format.height >= 0 && format.height <= 16384,
                "picture sizes are plausible");
    AVPacket* packet = av_packet_alloc();
    readSome(source, packet, static_cast<int>(file.size() / 32) + 2);
    const int64_t duration_us = int64_t{source.getDuration()} * 1000;
    for (int64_t offset : {int64_t{0}, duration_us / 2, duration_us, INT64_MAX, int64_t{-1}, INT64_MIN}) {
        if (source.seek(offset) == 0) readSome(source, packet, 4);
    }
    av_packet_free(&packet);
    source.close();
    return 0;
}
