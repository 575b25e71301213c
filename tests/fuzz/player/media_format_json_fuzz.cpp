// The media-format JSON of peers and recorded files: any text parses or is refused, and a format
// read from it is written back as text that reads again.
#include <cstdint>

#include "FuzzSupport.h"
#include "JsonParse.h"
#include "MediaFormat.h"
#include "MediaFormatJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value root;
    if (!comn::parseJson(reinterpret_cast<const char*>(data), size, root)) return 0;
    av::MediaFormat format;
    if (!av::MediaFormatJson::fromJson(format, root)) return 0;
    const Json::Value written = av::MediaFormatJson::toJson(format);
    av::MediaFormat again;
    fuzz::check(av::MediaFormatJson::fromJson(again, written), "a written format reads again");
    fuzz::check(again.width == format.width && again.height == format.height, "sizes round-trip");
    fuzz::check(again.getVideoPropSize() == format.getVideoPropSize(), "parameter bytes round-trip");
    return 0;
}
