#pragma once

// Live peers on loopback for the tests of network sources: an RTSP camera (GStreamer's RTSP
// server, run by tests/support/rtsp_peer.py), ffmpeg sending MPEG-TS over UDP, and a datagram
// relay that drops a share of what passes. Each peer runs until its owner destroys it; the
// child processes also end when the test process dies (their standard input closes).
// Used from the test's own thread; the relay forwards on a thread of its own.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A free port on loopback for a socket of the given type (SOCK_STREAM, SOCK_DGRAM), released
// again at once for the caller to take.
int freeLoopbackPort(int type);

// A child process with its standard input and output on pipes to this process.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH); false when it cannot start.
    bool start(const std::vector<std::string>& argv);
    // The next line of the child's output, without its end; false when the output ends or no
    // line comes within timeoutMs.
    bool readLine(std::string& line, int timeoutMs);
    // SIGSTOP and SIGCONT: the process freezes with its sockets open, and thaws.
    void freeze();
    void thaw();
    // Kills the child (SIGKILL) and reaps it; nothing when none runs.
    void kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;   // the child's standard input
    int output_ = -1;  // the child's standard output
    std::string buffered_;
};

// GStreamer's RTSP server on loopback serving a live H.264 camera at `fps` frames a second,
// a key frame every second.
class RtspCamera {
public:
    explicit RtspCamera(int fps);

    // Empty when the server runs; else why it cannot (bindings or elements missing, or it did
    // not start), for GTEST_SKIP or a failure.
    const std::string& unavailable() const { return unavailable_; }
    // Whether unavailable() means the GStreamer modules are missing rather than a failure.
    bool modulesMissing() const { return modulesMissing_; }
    std::string url() const;
    int port() const { return port_; }
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    int port_ = 0;
    std::string unavailable_;
    bool modulesMissing_ = false;
};

// ffmpeg's CLI encoding a live test picture (H.264, `fps` frames a second, a key frame every
// second, no audio) to MPEG-TS over UDP at its real-time pace, to 127.0.0.1:port.
class UdpTsSender {
public:
    UdpTsSender(int port, int fps);
    bool started() const { return started_; }

private:
    ChildProcess process_;
    bool started_ = false;
};

// Forwards datagrams from its own loopback port to another, dropping `dropPercent` of them
// (spread by a fixed pseudo-random sequence, so a run is repeatable).
class LossyUdpRelay {
public:
    LossyUdpRelay(int toPort, int dropPercent);
    ~LossyUdpRelay();
    LossyUdpRelay(const LossyUdpRelay&) = delete;
    LossyUdpRelay& operator=(const LossyUdpRelay&) = delete;

    int port() const { return port_; }
    int64_t forwarded() const { return forwarded_; }
    int64_t dropped() const { return dropped_; }

private:
    void run();

    int socket_ = -1;
    int port_ = 0;
    const int toPort_;
    const int dropPercent_;
    std::atomic<bool> done_{false};
    std::atomic<int64_t> forwarded_{0};
    std::atomic<int64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace testsupport
