#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

namespace av {

// Time-outs of network sources read through FFmpeg, so that a peer that accepts and then stays
// silent ends in a failure or the end of the media instead of a wait without end.
// Pure functions, callable from any thread.
class SourceTimeouts {
public:
    // Applied when the host's options name no time-out.
    static constexpr int64_t kDefault_us = 10000000;

    // FFmpeg 5.1's I/O time-out option for the address: "timeout" for RTSP, "rw_timeout" for
    // other network protocols; empty for local files and for udp, which takes no options.
    static std::string optionFor(const std::string& url);

    // Adds the default time-out under optionFor(url) unless the options already name
    // "timeout" or "rw_timeout".
    static void applyDefault(const std::string& url, AVDictionary** options);

    // How long a network stream may deliver nothing before its open or read ends, whatever its
    // protocol: the options' "rw_timeout", else their "timeout" (microseconds, when positive),
    // else the default. 0 for local media.
    static int64_t silenceLimit_us(const std::string& url, const AVDictionary* options);
};

}  // namespace av
