#pragma once

// IPv4 socket address and a thin owner of one POSIX socket.
//
// Threading: neither type locks. One thread may send while another receives on the same
// socket, as the socket layer allows; `close` must not race with any other use of the object.
//
// Signals and interruptions: sends never raise SIGPIPE (MSG_NOSIGNAL); calls interrupted by a
// signal are retried (a wait keeps its original deadline).

#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace comn {

// An IPv4 address as the socket calls take it: sockaddr_in followed by its length (16).
class SocketAddress {
public:
    // 0.0.0.0, port 0.
    SocketAddress();

    // From a host and a port (host order). A null or empty host is 0.0.0.0 (any address, for
    // binding); a host of only digits and '.' is taken as an address without resolving;
    // anything else is resolved and the first IPv4 address of the answer is taken. A host that
    // does not resolve, or a dotted text that is no IPv4 address, leaves the address at
    // 255.255.255.255 and `isValid` false: it never turns into 0.0.0.0, which would reach this
    // machine. Resolving may block for as long as the system's resolver takes.
    SocketAddress(const char* host, uint16_t port);

    bool isValid() const { return valid_; }

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&addr_); }
    socklen_t length() const { return static_cast<socklen_t>(length_); }
    const sockaddr_in& in() const { return addr_; }
    sockaddr_in& in() { return addr_; }

    // Dotted address text and port (host order).
    std::string getIp() const;
    uint16_t getPort() const;

private:
    sockaddr_in addr_;
    int32_t length_;
    bool valid_;
};

// Owns one socket handle; closes it when destroyed. Movable, not copyable.
// Results of the system calls are passed through (negative with errno set on failure).
class Socket {
public:
    using Handle = int;
    static constexpr Handle kInvalid = -1;

    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Handle handle() const { return handle_; }
    bool isOpen() const { return handle_ != kInvalid; }

    // A new IPv4 socket of `type` (SOCK_STREAM = 1); a socket already held is closed first.
    // True when a valid handle came back.
    bool open(int type = SOCK_STREAM);

    // Shuts both directions down and closes; nothing when no socket is held. Repeatable.
    void close();

    int bind(const SocketAddress& addr);
    int listen(int backlog);

    // Accepts one connection into `client` (which closes what it held first; it holds no
    // socket on failure) and writes the peer's address into `peer` when given.
    Socket& accept(Socket& client, SocketAddress* peer = nullptr);

    // Connects to `addr`. An invalid address answers -1 (errno EHOSTUNREACH) and 0.0.0.0 -1
    // (errno EADDRNOTAVAIL), both without trying.
    // On a non-blocking socket -1 with errno EINPROGRESS means the attempt goes on: wait for
    // writability, then `isConnected` (or `getError`) tells whether it succeeded; writability
    // alone does not, since a failed attempt is reported writable as well.
    int connect(const SocketAddress& addr);
    int connect(const char* host, uint16_t port);

    // A negative length answers -1 (errno EINVAL).
    int recv(void* buffer, int length, int flags = 0);
    int send(const void* buffer, int length, int flags = 0);

    bool setNonBlocking(bool on);
    bool setReuseAddress();
    bool setRecvBufferSize(int size);

    // SO_KEEPALIVE on or off; when on, also the idle time and probe interval (seconds) and the
    // number of probes. True when every setting took.
    bool setKeepAlive(bool on, unsigned idleSeconds, unsigned intervalSeconds, unsigned count);

    // Waits up to `timeoutMs` (negative: no limit; 0: polls) for readability. Answers 0 on
    // time-out and -1 on error or without a socket; when readable, peeks at the data and
    // answers -1 when the peer has closed the connection (or the peek failed), else 1.
    int waitReadable(int timeoutMs);

    // True when the socket becomes readable (data, end of stream or error) within
    // `timeoutMs` (negative: no limit).
    bool isReadable(int timeoutMs);

    // The pending error of the socket (SO_ERROR, cleared by reading), 0 when none; -1 when
    // it cannot be read.
    int getError();

    // True when the socket is connected to a peer (a non-blocking connect has completed).
    bool isConnected() const;

    // The address the socket is bound to; 0.0.0.0:0 when unknown.
    SocketAddress getLocalAddress() const;

private:
    Handle handle_ = kInvalid;
};

}  // namespace comn
