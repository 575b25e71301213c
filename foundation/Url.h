#pragma once

// A media address split into its parts, e.g. mtcp://user:secret@host:7000/cam1?x=1#f.
// A plain value: no locking, no network access. Nothing is decoded: percent escapes stay.
// The password is kept as given; never log it (log `host`, `port` and `path` instead).

#include <cstdint>
#include <string>

namespace util {

class Url {
public:
    std::string scheme;    // before "://", empty when there is none
    std::string user;      // user name of the user information, empty when none
    std::string password;  // password of the user information, empty when none
    std::string host;      // host name or dotted address
    uint16_t port = 0;     // 0 when none was given and the scheme has no default
    std::string path = "/";  // with its leading '/'; "/" when the address has none
    std::string query;     // after '?', without it
    std::string fragment;  // after '#', without it

    // Fills every field from `address`. The host and port end at the first '/', '?' or '#';
    // the user information is the text before the last '@' ahead of that point. The
    // fragment is all after the first '#'. A port that is not a number reads as 0; 0 becomes
    // the scheme's default port. Answers false, leaving this object unchanged, when the port
    // is negative or above 65535.
    bool parse(const std::string& address);

    // The default port of http, https, ftp, rtsp and rtmp (case-sensitive): true and `port`
    // set; any other scheme: false and `port` untouched.
    static bool getDefaultPort(const std::string& scheme, uint16_t& port);
};

}  // namespace util
