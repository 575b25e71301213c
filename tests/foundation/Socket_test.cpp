/*
 * Exercises the IPv4 address and socket wrappers against the real system, using only this machine.
 * The fixture builds a fresh connected pair for each of its tests, with the listener kept open so
 * that further connects can be tried on its port. Results follow the system's own style: calls
 * return -1 and leave the reason in errno, and waitReadable tells data (1), nothing yet (0) and a
 * closed or missing connection (-1) apart. Later tests cover signals during a wait, non-blocking
 * connects and the ownership of handles.
 */
#include "Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Generous: the machine may be loaded; these waits normally end at once on an event.
constexpr int kEventWaitMs = 10000;

TEST(SocketAddressTest, BuildsFromHostText) {
    struct Row {
        const char* host;
        const char* ip;
        bool valid;
    };
    const Row rows[] = {
        {nullptr, "0.0.0.0", true},
        {"", "0.0.0.0", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"255.255.255.255", "255.255.255.255", true},
        {"localhost", "127.0.0.1", true},  // from the hosts file, no name server
        // Not an address and not a name: never 0.0.0.0, which would reach this machine.
        {"1.2.3.300", "255.255.255.255", false},
        {"1..2", "255.255.255.255", false},
        {"bad..host", "255.255.255.255", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host ? row.host : "(null)");
        const comn::SocketAddress addr(row.host, 7000);
        EXPECT_EQ(row.ip, addr.getIp());
        EXPECT_EQ(row.valid, addr.isValid());
        EXPECT_EQ(AF_INET, addr.in().sin_family);
        // The structure holds the port in network byte order, while getPort gives it back in host
        // order.
        EXPECT_EQ(htons(7000), addr.in().sin_port);
        EXPECT_EQ(7000, addr.getPort());
        EXPECT_EQ(16u, addr.length());
    }
    const comn::SocketAddress cleared;
    EXPECT_EQ("0.0.0.0", cleared.getIp());
    EXPECT_EQ(0, cleared.getPort());
}

// A connected TCP pair over 127.0.0.1.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener_.open(SOCK_STREAM));
        ASSERT_TRUE(listener_.setReuseAddress());
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The chosen
        // one is known only after bind and is read back through getLocalAddress.
        ASSERT_EQ(0, listener_.bind(comn::SocketAddress("127.0.0.1", 0)));
        ASSERT_EQ(0, listener_.listen(16));
        listenAddr_ = listener_.getLocalAddress();
        ASSERT_EQ("127.0.0.1", listenAddr_.getIp());
        ASSERT_NE(0, listenAddr_.getPort());

        ASSERT_TRUE(client_.open(SOCK_STREAM));
        // This blocking connect can finish before accept is called, because the system completes
        // connections into the listener's queue. One thread is therefore enough.
        ASSERT_EQ(0, client_.connect("127.0.0.1", listenAddr_.getPort()));
        comn::SocketAddress peer;
        // accept fills the socket passed in and returns a reference to that same object, not to a
        // new one.
        comn::Socket& accepted = listener_.accept(server_, &peer);
        ASSERT_EQ(&server_, &accepted);
        ASSERT_TRUE(server_.isOpen());
        const comn::SocketAddress clientLocal = client_.getLocalAddress();
        EXPECT_EQ(clientLocal.getIp(), peer.getIp());
        EXPECT_EQ(clientLocal.getPort(), peer.getPort());
    }

    comn::Socket listener_;
    comn::SocketAddress listenAddr_;
    comn::Socket client_;
    comn::Socket server_;
};

TEST_F(LoopbackPair, SendRecvAndWaitReadable) {
    EXPECT_EQ(0, server_.waitReadable(0));
    EXPECT_FALSE(server_.isReadable(0));

    const char message[] = "hello, loopback";
    // The size includes the terminating zero, 16 bytes in all, so the receiving side can compare
    // the buffer as a string.
    ASSERT_EQ(static_cast<int>(sizeof(message)), client_.send(message, sizeof(message)));
    EXPECT_EQ(1, server_.waitReadable(kEventWaitMs));
    EXPECT_EQ(1, server_.waitReadable(0));  // peeking leaves the data in place
    EXPECT_TRUE(server_.isReadable(0));

    char buffer[64] = {0};
    int got = 0;
    // TCP keeps no message borders, so one send may arrive in several pieces; the loop collects
    // until all 16 bytes are there.
    while (got < static_cast<int>(sizeof(message))) {
        const int rc = server_.recv(buffer + got, sizeof(buffer) - got);
        ASSERT_GT(rc, 0);
        got += rc;
    }
    EXPECT_STREQ(message, buffer);
    EXPECT_EQ(0, server_.waitReadable(0));
}

TEST_F(LoopbackPair, PeerCloseIsSeenAtOnceAndSendDoesNotRaiseSigpipe) {
    client_.close();
    EXPECT_FALSE(client_.isOpen());
    EXPECT_EQ(-1, server_.waitReadable(kEventWaitMs));
    EXPECT_EQ(-1, server_.waitReadable(0));
    EXPECT_TRUE(server_.isReadable(0));  // end of stream counts as readable

    // The first sends may still be accepted; once the peer's reset arrives they fail with
    // EPIPE or ECONNRESET instead of ending the process.
    const char data[1024] = {0};
    int rc = 0;
    // Stopping at the first failure keeps rc and errno as that send left them. The limit of 1000
    // ends the test if no send ever fails.
    for (int i = 0; i < 1000 && rc >= 0; ++i) {
        rc = server_.send(data, sizeof(data));
    }
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
}

TEST_F(LoopbackPair, NonBlockingReceiveAndOptions) {
    // Without this the recv below would wait forever, as the peer has sent nothing.
    ASSERT_TRUE(server_.setNonBlocking(true));
    char byte = 0;
    EXPECT_EQ(-1, server_.recv(&byte, 1));
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    EXPECT_TRUE(fcntl(server_.handle(), F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(server_.setNonBlocking(false));
    EXPECT_FALSE(fcntl(server_.handle(), F_GETFL) & O_NONBLOCK);

    ASSERT_TRUE(client_.setKeepAlive(true, 2, 3, 4));
    auto intOption = [&](int level, int name) {
        // Starts at a value that none of the checks expects, so a failed query cannot pass for a
        // set option.
        int value = -1;
        socklen_t length = sizeof(value);
        EXPECT_EQ(0, getsockopt(client_.handle(), level, name, &value, &length));
        return value;
    };
    EXPECT_EQ(1, intOption(SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(2, intOption(IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(3, intOption(IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(4, intOption(IPPROTO_TCP, TCP_KEEPCNT));
    EXPECT_FALSE(client_.setKeepAlive(true, 0, 3, 4));  // the system refuses an idle time of 0
    // Switching off succeeds with the same idle time of 0 that was refused above, so the times do
    // not count here.
    ASSERT_TRUE(client_.setKeepAlive(false, 0, 0, 0));
    EXPECT_EQ(0, intOption(SOL_SOCKET, SO_KEEPALIVE));

    ASSERT_TRUE(client_.setRecvBufferSize(64 * 1024));
    // Linux doubles the requested size for its own bookkeeping, so the value read back may be
    // larger than the one asked for.
    EXPECT_GE(intOption(SOL_SOCKET, SO_RCVBUF), 64 * 1024);
}

std::atomic<int> gSignalsSeen{0};

// True once the thread is asleep in the kernel (state 'S'), which a waiting poll is.
bool isSleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');  // the command name may hold blanks
    // The state letter stands two characters behind the bracket, as in "12 (a b) S 1". A thread
    // that is already gone has no stat file; the text is then empty and the answer is false.
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

TEST_F(LoopbackPair, SignalsDoNotEndAWait) {
    struct sigaction handler {};
    handler.sa_handler = [](int) { ++gSignalsSeen; };
    sigemptyset(&handler.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &handler, &previous));

    std::atomic<pid_t> waiterTid{0};
    // -2 is none of the results of waitReadable (1, 0 or -1), so it means that the wait has not
    // returned.
    std::atomic<int> result{-2};
    std::thread waiter([&] {
        waiterTid = static_cast<pid_t>(::syscall(SYS_gettid));
        result = server_.waitReadable(-1);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
    for (int sent = 0; sent < 3 && result == -2 && std::chrono::steady_clock::now() < giveUp;) {
        // A signal counts only if it hits a thread already asleep in the wait. Sent earlier, it
        // would be handled before the wait began and prove nothing.
        if (waiterTid != 0 && isSleeping(waiterTid)) {
            const int before = gSignalsSeen;
            ASSERT_EQ(0, pthread_kill(waiter.native_handle(), SIGUSR1));
            // Ordinary signals of one kind do not queue: a second one sent while the first is
            // pending is lost. Each must be seen by the handler before the next is sent.
            while (gSignalsSeen == before && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            ++sent;
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(-2, result) << "the wait ended on a signal";
    const char byte = 'x';
    // The wait has no time limit, so this byte is what ends it and lets join return.
    ASSERT_EQ(1, client_.send(&byte, 1));
    waiter.join();
    EXPECT_EQ(1, result);
    sigaction(SIGUSR1, &previous, nullptr);
}

// Waits until a non-blocking connect has finished one way or the other.
bool waitWritable(const comn::Socket& s) {
    pollfd p{s.handle(), POLLOUT, 0};
    return poll(&p, 1, kEventWaitMs) == 1;
}

TEST_F(LoopbackPair, NonBlockingConnectSucceeds) {
    comn::Socket other;
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.setNonBlocking(true));
    const int rc = other.connect(listenAddr_);
    // A connect on the same machine may finish at once or still be under way; both are correct.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    ASSERT_TRUE(waitWritable(other));
    EXPECT_TRUE(other.isConnected());
    EXPECT_EQ(0, other.getError());
}

TEST(SocketTest, NonBlockingConnectToClosedPortIsNotConnected) {
    uint16_t port = 0;
    {
        comn::Socket probe;
        ASSERT_TRUE(probe.open());
        ASSERT_EQ(0, probe.bind(comn::SocketAddress("127.0.0.1", 0)));
        // The system chose this port as free, and closing the probe leaves it without a listener.
        port = probe.getLocalAddress().getPort();
    }  // closed: nothing listens there now
    comn::Socket s;
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.setNonBlocking(true));
    const int rc = s.connect("127.0.0.1", port);
    ASSERT_EQ(-1, rc);
    // The refusal may come back from connect itself or only afterwards through the socket's
    // pending error, so both ways are accepted.
    if (errno == EINPROGRESS) {
        ASSERT_TRUE(waitWritable(s));  // a refused attempt is reported writable too
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(ECONNREFUSED, s.getError());
    } else {
        EXPECT_EQ(ECONNREFUSED, errno);
    }
}

TEST(SocketTest, UnresolvableHostIsNotTried) {
    comn::Socket s;
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.setNonBlocking(true));
    EXPECT_EQ(-1, s.connect("bad..host", 80));
    EXPECT_EQ(EHOSTUNREACH, errno);
    EXPECT_FALSE(s.isConnected());
}

// 0.0.0.0 means "any address" for binding; connecting to it would reach this machine.
TEST_F(LoopbackPair, ConnectToAnyAddressIsRefused) {
    // The port has a live listener, so a connect that took one of these hosts for this machine
    // would succeed. The cast is needed because all elements of the braced list must have one
    // type.
    for (const char* host : {static_cast<const char*>(nullptr), "", "0.0.0.0", "0"}) {
        SCOPED_TRACE(host ? host : "(null)");
        comn::Socket s;
        ASSERT_TRUE(s.open());
        errno = 0;
        EXPECT_EQ(-1, s.connect(host, listenAddr_.getPort()));
        EXPECT_EQ(EADDRNOTAVAIL, errno);
        EXPECT_FALSE(s.isConnected());
    }
}

// A negative length is the caller's error, never a closed connection (0) or success.
TEST_F(LoopbackPair, NegativeLengthFails) {
    char buffer[8] = {0};
    // Cleared first, so that an EINVAL left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(-1, server_.recv(buffer, -1));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, client_.send(buffer, -1));
    EXPECT_EQ(EINVAL, errno);
}

TEST(SocketTest, CloseMoveAndCallsWithoutSocket) {
    comn::Socket none;
    EXPECT_FALSE(none.isOpen());
    none.close();
    none.close();
    EXPECT_EQ(-1, none.waitReadable(0));
    EXPECT_FALSE(none.isReadable(0));
    EXPECT_FALSE(none.isConnected());
    EXPECT_EQ("0.0.0.0", none.getLocalAddress().getIp());

    comn::Socket a;
    ASSERT_TRUE(a.open());
    const int fd = a.handle();
    comn::Socket b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(fd, b.handle());
    {
        // Moving hands the handle on, from a to b to c, and leaves the source without one. Only c
        // closes it at the end of this block, which is why fcntl then reports EBADF.
        comn::Socket c = std::move(b);
        EXPECT_EQ(fd, c.handle());
    }
    // The last owner closed the handle.
    errno = 0;
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_EQ(EBADF, errno);

    // A failed accept leaves the client without a socket.
    comn::Socket notListening;
    ASSERT_TRUE(notListening.open());
    comn::Socket client;
    ASSERT_TRUE(client.open());
    // The socket was opened but never set to listen, so accept fails; client loses even the handle
    // it had opened itself.
    notListening.accept(client);
    EXPECT_FALSE(client.isOpen());
}

}  // namespace
