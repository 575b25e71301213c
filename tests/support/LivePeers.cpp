/*
 * Starts helper processes and a datagram relay on loopback and ties their lifetime to C++ objects.
 * ChildProcess spawns a program with pipes on its standard input and output, reads its output by
 * lines and kills it on destruction; RtspCamera and UdpTsSender are built on it. RtspCamera waits
 * for the script's first line, which carries either the port or the reason it cannot serve.
 * LossyUdpRelay owns a socket and a thread that the destructor stops before it closes the socket.
 */
#include "LivePeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

// posix_spawnp takes the environment explicitly; passing this one lets the child inherit ours.
extern char** environ;

namespace testsupport {

namespace {

// The script sits next to this file; the build tells where.
#ifndef MT_RTSP_PEER_SCRIPT
#error "MT_RTSP_PEER_SCRIPT must name tests/support/rtsp_peer.py"
#endif

// How long a peer may take to start on a loaded machine.
constexpr int kStartLimitMs = 60000;
// A peer sends for at most this long, in case its owner dies without killing it.
constexpr const char* kSenderLimitSeconds = "600";

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Debian's interpreter, where the GStreamer bindings are installed, even when another python3
// comes first on the PATH.
std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. Returns
// 0 when the socket cannot be made or bound.
int freeLoopbackPort(int type) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address = loopback(0);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

ChildProcess::~ChildProcess() { kill(); }

// Overwrites pid_, input_ and output_ without looking at them, so a running child must be killed
// before another start.
bool ChildProcess::start(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these pipe ends out of other children, which would otherwise hold them
    // open and hide the end of output. The copies made by dup2 lose the flag, so the child keeps
    // its standard input and output.
    if (pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: while this process held out[1], a read from output_
    // would never see the end after the child exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    pid_ = pid;
    input_ = in[1];
    output_ = out[0];
    return true;
}

// Text past the newline, or a line still incomplete at the timeout, stays in buffered_ for the
// next call. The deadline is fixed at entry, so output arriving in small pieces cannot stretch the
// wait.
bool ChildProcess::readLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Stopping at zero also keeps a negative timeout from poll, which would wait without
        // limit.
        if (output_ < 0 || left.count() <= 0) {
            return false;
        }
        pollfd ready{output_, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        char chunk[256];
        const ssize_t got = read(output_, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

// The guard matters: with pid_ at -1 the system call would signal every process it may reach.
void ChildProcess::freeze() {
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
    }
}

void ChildProcess::thaw() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
    }
}

// SIGKILL ends a stopped process too, so a frozen child needs no thaw first. Calling this again
// does nothing, since the pid and both descriptors are reset to -1.
void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the pid may be given to another process, so it must not be signalled again.
        pid_ = -1;
    }
    for (int* fd : {&input_, &output_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// The script's first line decides: "port 8554" sets port_ to 8554, and "unavailable:" marks
// missing modules. In the other cases the text says what went wrong and port_ stays 0.
RtspCamera::RtspCamera(int fps) {
    if (!process_.start({python(), MT_RTSP_PEER_SCRIPT, "--fps", std::to_string(fps)})) {
        unavailable_ = "cannot run " + python();
        return;
    }
    std::string line;
    if (!process_.readLine(line, kStartLimitMs)) {
        process_.kill();
        unavailable_ = "the RTSP server did not start";
        return;
    }
    if (line.rfind("unavailable:", 0) == 0) {
        unavailable_ = line;
        modulesMissing_ = true;
        process_.kill();
        return;
    }
    if (line.rfind("port ", 0) != 0) {
        unavailable_ = "unexpected answer of the RTSP server: " + line;
        process_.kill();
        return;
    }
    port_ = std::stoi(line.substr(5));
}

std::string RtspCamera::url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/live"; }

// started_ says that the process was spawned, not that packets flow. A key frame interval equal to
// the rate gives one a second, and 1316 bytes are seven 188-byte TS packets.
UdpTsSender::UdpTsSender(int port, int fps) {
    const std::string rate = std::to_string(fps);
    started_ = process_.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                               "testsrc=size=320x240:rate=" + rate, "-t", kSenderLimitSeconds, "-c:v", "libx264",
                               "-preset", "ultrafast", "-tune", "zerolatency", "-g", rate, "-pix_fmt", "yuv420p", "-f",
                               "mpegts", "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316"});
}

// When the socket cannot be made or bound, port_ stays 0 and no thread starts. The thread comes
// last because run() uses socket_.
LossyUdpRelay::LossyUdpRelay(int toPort, int dropPercent) : toPort_(toPort), dropPercent_(dropPercent) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(0);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return;
    }
    socklen_t length = sizeof(address);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

// The thread must be joined before the socket closes, or run() could poll a descriptor number that
// has been reused. An idle thread notices done_ within about 50 ms.
LossyUdpRelay::~LossyUdpRelay() {
    done_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (socket_ >= 0) {
        close(socket_);
    }
}

void LossyUdpRelay::run() {
    std::minstd_rand share(24);
    std::uniform_int_distribution<int> percent(0, 99);
    const sockaddr_in to = loopback(toPort_);
    std::vector<uint8_t> datagram(65536);
    while (!done_) {
        pollfd ready{socket_, POLLIN, 0};
        // Wakes now and then to see whether the owner is done.
        if (poll(&ready, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = recv(socket_, datagram.data(), datagram.size(), 0);
        if (got <= 0) {
            continue;
        }
        // percent yields 0 to 99, so a dropPercent_ of 10 drops the draws 0 to 9, 0 drops nothing
        // and 100 drops everything.
        if (percent(share) < dropPercent_) {
            ++dropped_;
            continue;
        }
        sendto(socket_, datagram.data(), static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        ++forwarded_;
    }
}

}  // namespace testsupport
