// Media addresses come from hosts and from peers' redirects: any text must parse or be refused.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    util::Url url;
    const util::Url untouched = url;
    if (url.parse(text)) {
        uint16_t port = 0;
        util::Url::getDefaultPort(url.scheme, port);
        fuzz::check(url.path.empty() || url.path[0] == '/', "a path starts with '/'");
    } else {
        fuzz::check(url.host == untouched.host && url.path == untouched.path, "a refused address changes nothing");
    }
    return 0;
}
