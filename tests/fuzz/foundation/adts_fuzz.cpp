// ADTS headers: the sync check reads peers' bytes; a header written from any field values is
// either refused or carries those values and passes the check.
#include <cstdint>

#include "AacHelper.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    av::AacHelper::isAdts(data, static_cast<unsigned>(size));

    fuzz::Bytes bytes(data, size);
    const int profile = static_cast<int8_t>(bytes.u8());
    const int sampleRate = static_cast<int32_t>(bytes.u32());
    const int channels = static_cast<int8_t>(bytes.u8());
    const int frameLength = static_cast<int32_t>(bytes.u32()) % 20000;
    const unsigned room = bytes.u8() % 10;
    uint8_t header[16] = {0};
    if (av::AacHelper::makeAdtsHeader(profile, sampleRate, channels, frameLength, header, room)) {
        fuzz::check(room >= av::AacHelper::kAdtsHeaderSize, "written only with room for it");
        fuzz::check(av::AacHelper::isAdts(header, av::AacHelper::kAdtsHeaderSize), "a written header is ADTS");
        const int length = (header[3] & 3) << 11 | header[4] << 3 | header[5] >> 5;
        const int writtenChannels = (header[2] & 1) << 2 | header[3] >> 6;
        fuzz::check(length == frameLength, "the frame length round-trips");
        fuzz::check(writtenChannels == channels, "the channels round-trip");
        fuzz::check(header[2] >> 6 == profile, "the profile round-trips");
        fuzz::check((header[2] >> 2 & 15) == av::AacHelper::getSampleRateIndex(sampleRate), "the rate index");
    }
    return 0;
}
