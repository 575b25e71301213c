/*
 * Chooses the FFmpeg option that bounds waiting on a peer, sets it when the host named none, and
 * works out the matching silence limit. Both later steps go through optionFor.
 */
#include "SourceTimeouts.h"

#include <cstdlib>

#include "SourceSchemes.h"

namespace av {

namespace {

// Schemes of FFmpeg protocols that wait on a network peer and honour "rw_timeout".
const char* const kStreamSchemes[] = {"http", "https", "tcp", "tls", "rtmp", "rtmps", "rtmpt", "rtmpe",
                                      "rtmpte", "rtmpts", "ftp", "sftp", "mmsh", "mmst", "rtp", "srt"};

}  // namespace

std::string SourceTimeouts::optionFor(const std::string& url) {
    const std::string scheme = SourceSchemes::schemeOf(url);
    if (scheme == "rtsp" || scheme == "rtsps") {
        return "timeout";
    }
    for (const char* known : kStreamSchemes) {
        if (scheme == known) {
            return "rw_timeout";
        }
    }
    return std::string();
}

void SourceTimeouts::applyDefault(const std::string& url, AVDictionary** options) {
    const std::string option = optionFor(url);
    // Either name counts as the host's choice, even with the value 0. *options may be a null
    // dictionary: av_dict_get then finds nothing and av_dict_set_int allocates one.
    if (option.empty() || av_dict_get(*options, "timeout", nullptr, 0) != nullptr ||
        av_dict_get(*options, "rw_timeout", nullptr, 0) != nullptr) {
        return;
    }
    av_dict_set_int(options, option.c_str(), kDefault_us, 0);
}

int64_t SourceTimeouts::silenceLimit_us(const std::string& url, const AVDictionary* options) {
    // udp takes no options, so it has no time-out of its own either.
    if (optionFor(url).empty() && SourceSchemes::schemeOf(url) != "udp") {
        return 0;
    }
    for (const char* name : {"rw_timeout", "timeout"}) {
        const AVDictionaryEntry* entry = av_dict_get(options, name, nullptr, 0);
        if (entry != nullptr) {
            // Text that is no number parses as 0 and is passed over like a zero: "rw_timeout" 0
            // with "timeout" 3000000 gives 3000000.
            const long long value = std::strtoll(entry->value, nullptr, 10);
            if (value > 0) {
                return value;
            }
        }
    }
    return kDefault_us;
}

}  // namespace av
