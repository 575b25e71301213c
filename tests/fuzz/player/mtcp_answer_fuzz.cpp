// The body of an mtcp server's handshake answer: any bytes read as a format or are refused.
#include <cstdint>
#include <string>

#include "MediaFormat.h"
#include "MtcpMediaSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    av::MediaFormat format;
    av::MtcpMediaSource::parseAnswer(std::string(reinterpret_cast<const char*>(data), size), format);
    return 0;
}
