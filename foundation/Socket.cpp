/*
 * Wraps IPv4 sockets: SocketAddress turns a host and port into a socket address, and Socket owns
 * one descriptor, which it closes on destruction, reopening or being moved over. A socket must be
 * opened, or filled by accept(), before the other calls are of use. Failures come back as return
 * values, mostly with errno telling the cause. Transfers, accepts and waits interrupted by a
 * signal are resumed here, so callers need not handle EINTR from them.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace comn {

namespace {

// waitReadable peeks at up to this many bytes to tell data from a closed connection.
constexpr int kPeekBytes = 8;

// An empty text passes too; the SocketAddress constructor deals with that case before asking.
bool isDottedText(const char* host) {
    for (const char* p = host; *p; ++p) {
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) {
            return false;
        }
    }
    return true;
}

// Takes the first IPv4 address the resolver lists. The lookup may block the calling thread while a
// name server is asked.
bool resolveIPv4(const char* host, in_addr& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
        return false;
    }
    bool found = false;
    for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            out = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

// Polls one descriptor; a signal does not end the wait early or extend it.
// Answers poll's result: 1 when ready, 0 on time-out, negative on error (EBADF for a
// descriptor that is not open).
int pollOne(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int waitMs = timeoutMs < 0 ? -1 : timeoutMs;
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, waitMs);
        if (rc < 0 && errno == EINTR) {
            // Only a finite wait is recomputed; an endless one stays at -1. Rounding up keeps the
            // wait from ending early: with 699.8 ms left, poll gets 700.
            if (waitMs > 0) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            continue;
        }
        // poll counts a descriptor that is not open as ready, so without this check the caller
        // would go on to use it.
        if (rc > 0 && (p.revents & POLLNVAL)) {
            errno = EBADF;
            return -1;
        }
        return rc;
    }
}

}  // namespace

SocketAddress::SocketAddress() : addr_{}, length_(sizeof(sockaddr_in)), valid_(true) {
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_ANY);
}

// A null or empty host keeps the wildcard address with the given port, which suits bind();
// connect() refuses it.
SocketAddress::SocketAddress(const char* host, uint16_t port) : SocketAddress() {
    addr_.sin_port = htons(port);
    if (!host || !*host) {
        return;
    }
    in_addr address{};
    valid_ = isDottedText(host) ? inet_aton(host, &address) != 0 : resolveIPv4(host, address);
    addr_.sin_addr.s_addr = valid_ ? address.s_addr : htonl(INADDR_NONE);
}

std::string SocketAddress::getIp() const {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr_.sin_addr, text, sizeof(text));
    return text;
}

uint16_t SocketAddress::getPort() const { return ntohs(addr_.sin_port); }

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

// Closes its own descriptor before taking the other's, then empties the other so that only one
// object ever closes it.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

bool Socket::open(int type) {
    close();
    // Setting close-on-exec at creation leaves no moment in which another thread's fork and exec
    // could pass the descriptor on.
    handle_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return handle_ != kInvalid;
}

// shutdown comes first because it acts on the connection itself and wakes a thread blocked in
// recv, which close alone does not do on Linux.
void Socket::close() {
    if (handle_ == kInvalid) {
        return;
    }
    ::shutdown(handle_, SHUT_RDWR);
    ::close(handle_);
    handle_ = kInvalid;
}

int Socket::bind(const SocketAddress& addr) { return ::bind(handle_, addr.get(), addr.length()); }

int Socket::listen(int backlog) { return ::listen(handle_, backlog); }

// The client's former connection is closed even when accepting fails; the client is then left
// without a descriptor, and peer is untouched.
Socket& Socket::accept(Socket& client, SocketAddress* peer) {
    client.close();
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    int fd;
    do {
        fd = ::accept4(handle_, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    client.handle_ = fd < 0 ? kInvalid : fd;
    if (fd >= 0 && peer) {
        peer->in() = from;
    }
    return client;
}

// On a non-blocking socket a connect still under way returns -1 with errno EINPROGRESS.
int Socket::connect(const SocketAddress& addr) {
    if (!addr.isValid()) {
        errno = EHOSTUNREACH;
        return -1;
    }
    // Linux would take 0.0.0.0 (an empty host) to mean this machine.
    if (addr.in().sin_addr.s_addr == htonl(INADDR_ANY)) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    if (::connect(handle_, addr.get(), addr.length()) == 0) {
        return 0;
    }
    if (errno != EINTR) {
        return -1;
    }
    // An interrupted connect goes on in the background; repeating the call would fail with
    // EALREADY. Wait for it to finish instead.
    if (pollOne(handle_, POLLOUT, -1) < 0) {
        return -1;
    }
    // Becoming writable only says that the attempt has ended; the pending socket error says how. A
    // negative answer means the query itself failed and errno is already set.
    const int error = getError();
    if (error != 0) {
        errno = error > 0 ? error : errno;
        return -1;
    }
    return 0;
}

int Socket::connect(const char* host, uint16_t port) { return connect(SocketAddress(host, port)); }

// The length check matters because a negative value cast to size_t would become a huge one. On a
// stream, 0 means the peer closed its side.
int Socket::recv(void* buffer, int length, int flags) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t rc;
    do {
        rc = ::recv(handle_, buffer, static_cast<size_t>(length), flags);
    } while (rc < 0 && errno == EINTR);
    return static_cast<int>(rc);
}

// MSG_NOSIGNAL makes writing to a closed connection fail with EPIPE instead of raising SIGPIPE,
// which by default ends the process. Fewer bytes than asked may be sent, so the caller must check
// the count.
int Socket::send(const void* buffer, int length, int flags) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t rc;
    do {
        rc = ::send(handle_, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    } while (rc < 0 && errno == EINTR);
    return static_cast<int>(rc);
}

bool Socket::setNonBlocking(bool on) {
    const int flags = ::fcntl(handle_, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(handle_, F_SETFL, wanted) == 0;
}

bool Socket::setReuseAddress() {
    const int one = 1;
    return ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0;
}

bool Socket::setRecvBufferSize(int size) {
    return ::setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) == 0;
}

// With idle 60, interval 10 and count 5, a silent peer is given up after about 60 + 5 * 10 = 110
// seconds. If a later option fails, the earlier ones stay in force.
bool Socket::setKeepAlive(bool on, unsigned idleSeconds, unsigned intervalSeconds,
                          unsigned count) {
    const int enable = on ? 1 : 0;
    if (::setsockopt(handle_, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof(enable)) != 0) {
        return false;
    }
    if (!on) {
        return true;
    }
    const int idle = static_cast<int>(idleSeconds);
    const int interval = static_cast<int>(intervalSeconds);
    const int probes = static_cast<int>(count);
    return ::setsockopt(handle_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
           ::setsockopt(handle_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) == 0 &&
           ::setsockopt(handle_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes)) == 0;
}

// A closed connection also polls as readable, so a peek that leaves the data queued tells the two
// apart: 1 for data, 0 for time-out, -1 for a closed connection or an error. On a listening socket
// the peek fails; use isReadable() there.
int Socket::waitReadable(int timeoutMs) {
    if (handle_ == kInvalid) {
        errno = EBADF;
        return -1;
    }
    const int rc = pollOne(handle_, POLLIN, timeoutMs);
    if (rc != 1) {
        return rc;
    }
    char peek[kPeekBytes];
    ssize_t got;
    do {
        got = ::recv(handle_, peek, sizeof(peek), MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return got < 1 ? -1 : 1;
}

bool Socket::isReadable(int timeoutMs) {
    if (handle_ == kInvalid) {
        return false;
    }
    return pollOne(handle_, POLLIN, timeoutMs) == 1;
}

// Reading SO_ERROR also clears it, so a second call does not report the same error again.
int Socket::getError() {
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return -1;
    }
    return error;
}

// Asks only the local kernel and sends nothing, so a peer that vanished silently can still count
// as connected.
bool Socket::isConnected() const {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    return handle_ != kInvalid &&
           ::getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// After binding to port 0 this tells which port the system chose. On failure the result is the
// wildcard address with port 0, which still counts as valid.
SocketAddress Socket::getLocalAddress() const {
    SocketAddress addr;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (handle_ != kInvalid &&
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        addr.in() = local;
    }
    return addr;
}

}  // namespace comn
