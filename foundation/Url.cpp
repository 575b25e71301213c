#include "Url.h"

#include <cctype>
#include <cstring>

namespace util {

namespace {

struct DefaultPort {
    const char* scheme;
    uint16_t port;
};

constexpr DefaultPort kDefaultPorts[] = {
    {"http", 80}, {"https", 443}, {"ftp", 21}, {"rtsp", 554}, {"rtmp", 1935},
};

constexpr long kMaxPort = 65535;

// Reads a port the way atoi reads a number (leading blanks, optional sign, digits up to the
// first other character; no digits give 0), but fails instead of wrapping.
bool readPort(const std::string& text, uint16_t& port) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
        if (value > kMaxPort) {
            return false;
        }
    }
    if (negative && digits && value != 0) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool Url::getDefaultPort(const std::string& scheme, uint16_t& port) {
    for (const DefaultPort& row : kDefaultPorts) {
        if (scheme == row.scheme) {
            port = row.port;
            return true;
        }
    }
    return false;
}

bool Url::parse(const std::string& address) {
    Url url;
    size_t start = 0;
    // A "://" after the first '/', '?' or '#' is part of a scheme-less address's path or query.
    const size_t schemeEnd = address.find("://");
    if (schemeEnd != std::string::npos && address.find_first_of("/?#") > schemeEnd) {
        url.scheme = address.substr(0, schemeEnd);
        start = schemeEnd + 3;
    }

    // The authority ends at the first '/', '?' or '#'; an '@' further on belongs to the path,
    // query or fragment and must not move the host. Within it the last '@' ends the user
    // information, since a host never holds one but a password may.
    size_t authorityEnd = address.find_first_of("/?#", start);
    if (authorityEnd == std::string::npos) {
        authorityEnd = address.size();
    }
    std::string hostPort = address.substr(start, authorityEnd - start);
    const size_t at = hostPort.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = hostPort.substr(0, at);
        const size_t colon = userInfo.find(':');
        url.user = userInfo.substr(0, colon);
        if (colon != std::string::npos) {
            url.password = userInfo.substr(colon + 1);
        }
        hostPort.erase(0, at + 1);
    }

    const size_t colon = hostPort.find(':');
    url.host = hostPort.substr(0, colon);
    if (colon != std::string::npos && !readPort(hostPort.substr(colon + 1), url.port)) {
        return false;
    }
    if (url.port == 0) {
        getDefaultPort(url.scheme, url.port);
    }

    // The fragment is everything after the first '#', a '?' in it included.
    std::string rest = address.substr(authorityEnd);
    const size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        url.fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        url.query = rest.substr(question + 1);
        rest.erase(question);
    }
    if (!rest.empty()) {
        url.path = std::move(rest);
    }

    *this = std::move(url);
    return true;
}

}  // namespace util
