// Parameter-set detector and the NAL helpers on bytes as a camera or a file delivers them.
// The first byte picks the codec; the rest is fed in pieces whose lengths follow from it.

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "H26xPropDetector.h"
#include "NalUnits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    av::H26xPropDetector detector;
    detector.reset((data[0] & 1) ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    const uint8_t* body = data + 1;
    unsigned length = unsigned(size - 1);

    std::string sps;
    std::string pps;
    av::splitParameterSets(body, length, sps, pps);
    av::NaluRecord rec;
    av::parseNaluHeader(body, length, rec);
    av::seiHasRecoveryPoint(body, length);

    // The whole input, then its pieces between start codes, as a channel would see them.
    bool key = false;
    int type = 0;
    detector.input(body, int(length), key, type);
    unsigned pos = 0;
    while (pos < length) {
        int next = av::findStartCode(body, length, pos + 3);
        unsigned end = next < 0 ? length : unsigned(next);
        detector.input(body + pos, int(end - pos), key, type);
        pos = end;
    }
    std::string prop = detector.getProp();
    (void)prop;
    return 0;
}
