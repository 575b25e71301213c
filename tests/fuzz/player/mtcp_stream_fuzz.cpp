// What an mtcp server sends after the request (answer header and body, then frames), played by
// the real source over a loopback connection: any bytes end in a refused handshake or a stream
// that ends once the server hangs up, never in a crash or a wait without end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FuzzSupport.h"
#include "MtcpMediaSource.h"

namespace {

// Bounds every wait of the peer, so that a broken run ends rather than hangs.
constexpr int kPeerWaitMs = 5000;
constexpr size_t kHeaderSize = 32;

// A listener on a free loopback port, made once for the process.
struct Listener {
    int fd = -1;
    uint16_t port = 0;

    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            fuzz::check(false, "a loopback listener");
        }
        port = ntohs(addr.sin_port);
    }
};

bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, kPeerWaitMs) == 1;
}

bool readExact(int fd, std::string& out, size_t n) {
    out.clear();
    while (out.size() < n) {
        char buffer[4096];
        if (!waitFor(fd, POLLIN)) return false;
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
        if (got <= 0) return false;
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// The server's side of one connection: takes the request, sends the input, hangs up.
void serve(int listener, const uint8_t* data, size_t size) {
    if (!waitFor(listener, POLLIN)) return;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string header;
    std::string body;
    if (readExact(fd, header, kHeaderSize)) {
        const uint32_t length = static_cast<uint8_t>(header[24]) | static_cast<uint8_t>(header[25]) << 8 |
                                static_cast<uint8_t>(header[26]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(header[27])) << 24;
        if (length < 4096 && readExact(fd, body, length)) {
            size_t sent = 0;
            while (sent < size && waitFor(fd, POLLOUT)) {
                const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Until the client has gone, so that nothing it still reads is cut off by a reset.
    char drain[256];
    while (waitFor(fd, POLLIN) && ::recv(fd, drain, sizeof(drain), 0) > 0) {
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Listener listener;
    std::thread peer(serve, listener.fd, data, size);

    av::MtcpMediaSource source;
    source.setTimeout(kPeerWaitMs);
    const std::string url = "mtcp://127.0.0.1:" + std::to_string(listener.port) + "/fuzz";
    if (source.open(url, "") == 0) {
        av::MediaFormat format;
        source.getFormat(format);
        AVPacket* packet = av_packet_alloc();
        // Each frame takes at least its 32-byte header: the input bounds the packets.
        for (size_t i = 0; i <= size / kHeaderSize + 4; ++i) {
            if (source.read(*packet) == av::MtcpMediaSource::kConnectionLost) break;
        }
        av_packet_free(&packet);
    }
    source.close();
    peer.join();
    return 0;
}
