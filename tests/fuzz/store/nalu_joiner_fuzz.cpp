// NAL joiner on arbitrary units: the first byte picks the codec, then the input is cut at its
// start codes and each piece is joined as one call, with the picture flushed at the end.

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "NalUnits.h"
#include "NaluJoiner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const int kCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC};
    std::unique_ptr<av::NaluJoiner> joiner(av::NaluJoiner::create(kCodecs[data[0] % 3]));
    const uint8_t* body = data + 1;
    unsigned length = unsigned(size - 1);
    unsigned pos = 0;
    int64_t pts = 0;
    uint64_t checksum = 0;
    while (pos < length) {
        int next = av::findStartCode(body, length, pos + 3);
        unsigned end = next < 0 ? length : unsigned(next);
        MPacket in{};
        in.data = body + pos;
        in.size = int(end - pos);
        in.pts = pts++;
        in.flags = body[pos] & 1;
        MPacket out{};
        if (joiner->join(&in, body[pos] & 0x1F, &out) && out.size > 0) {
            // Touch every delivered byte: a stale or short buffer shows up under ASan.
            for (int i = 0; i < out.size; ++i) checksum += out.data[i];
        }
        pos = end;
    }
    MPacket out{};
    if (joiner->flush(&out)) {
        for (int i = 0; i < out.size; ++i) checksum += out.data[i];
    }
    static volatile uint64_t sink = 0;
    sink += checksum;
    return 0;
}
