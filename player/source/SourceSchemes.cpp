#include "SourceSchemes.h"

#include "StringUtil.h"

namespace av {

namespace {

const char* const kPushSchemes[] = {"udp", "udplite", "rtp", "srt"};

}  // namespace

std::string SourceSchemes::schemeOf(const std::string& url) {
    const size_t end = url.find("://");
    if (end == std::string::npos) {
        return std::string();
    }
    std::string scheme = url.substr(0, end);
    comn::toLower(scheme);
    return scheme;
}

bool SourceSchemes::originPushes(const std::string& url) {
    const std::string scheme = schemeOf(url);
    for (const char* push : kPushSchemes) {
        if (scheme == push) {
            return true;
        }
    }
    return false;
}

}  // namespace av
