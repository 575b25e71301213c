#pragma once

// Result codes of every library. They keep the numbers that hosts, peers and stored
// settings already use (the classic errno values); they are not the platform's errno,
// so never compare them with <cerrno> macros (on Linux 40 is not "cannot open").
namespace av {
namespace result {

constexpr int kOk = 0;
constexpr int kNotFound = 2;       // not found, unknown handle, no file yet
constexpr int kMissing = 9;        // decoder, file header or video properties missing
constexpr int kTryAgain = 11;      // nothing available now
constexpr int kConnectFailed = 13; // connect failed
constexpr int kNotOpen = 14;       // needs an open media, or a write failed
constexpr int kNoDevice = 19;      // no device or socket
constexpr int kInvalid = 22;       // invalid argument
constexpr int kNoStreamInfo = 28;  // no stream information
constexpr int kOutOfRange = 34;    // out of range
constexpr int kCannotOpen = 40;    // source cannot open

}  // namespace result
}  // namespace av
