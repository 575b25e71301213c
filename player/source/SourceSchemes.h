#pragma once

#include <string>

namespace av {

// What the scheme of a media address tells about the origin behind it. Pure functions, callable
// from any thread.
class SourceSchemes {
public:
    // The scheme before "://", lower-cased; empty when there is none (a local path).
    static std::string schemeOf(const std::string& url);

    // Whether the origin pushes its data at the reader with no way to be asked to pause or to
    // wait (datagrams: udp, rtp, multicast; srt): what is not read meanwhile piles up in
    // buffers below the reader, which overrun or deliver it stale.
    static bool originPushes(const std::string& url);
};

}  // namespace av
