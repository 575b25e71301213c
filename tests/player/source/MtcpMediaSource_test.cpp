#include "MtcpMediaSource.h"
#include "WakeupSocketPair.h"

#include "CAudioDecoder.h"
#include "CMediaSourceFactory.h"
#include "CVideoDecoder.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "ResultCodes.h"
#include "ScriptedSource.h"
#include "SourceTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/time.h>
}

namespace {

using av::MtcpMediaSource;
using sourcetest::putLE;
using sourcetest::ReadResult;

// Waits that end on an event; generous, they only bound a broken run.
constexpr int kEventTimeoutMs = 60000;
constexpr auto kEventTimeout = std::chrono::milliseconds(kEventTimeoutMs);
// Longer than any test may run: a wait that ends only by this would hang the test.
constexpr int kNeverMs = 600000;

// The server side is plain POSIX and built from the wire layout alone.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

uint32_t getLE32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Answer header: only the body length at 24 is the client's business; the rest is noise.
std::string answerHeader(uint32_t length) {
    std::string h(24, '\x5a');
    putLE(h, length, 4);
    h.append(4, '\x5a');
    return h;
}

std::string answer(const std::string& json) { return answerHeader(json.size()) + json; }

std::string frameHeader(int8_t stream, int64_t ts, int32_t duration, uint32_t flags,
                        uint32_t length) {
    std::string h = "\x11\x22\x33";
    h.push_back(static_cast<char>(stream));
    h.append("\x44\x55\x66\x77");
    putLE(h, static_cast<uint64_t>(ts), 8);
    putLE(h, static_cast<uint32_t>(duration), 4);
    putLE(h, flags, 4);
    putLE(h, length, 4);
    h.append("\x88\x99\xaa\xbb");
    return h;
}

std::string frame(int8_t stream, int32_t duration, uint32_t flags, const std::string& payload) {
    return frameHeader(stream, 123456789, duration, flags, payload.size()) + payload;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool readExact(int fd, std::string& out, size_t n) {
    out.clear();
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kEventTimeoutMs) != 1) return false;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
        if (got <= 0) return false;
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// True once the peer has closed its end (everything it sent is read and dropped).
bool waitForPeerClose(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kEventTimeoutMs) != 1) return false;
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) return true;
    }
}

// A socket bound to a free port of 127.0.0.1, listening when asked. A bound socket that does
// not listen keeps its port closed for as long as it lives: no one else can take the port.
Fd bindLoopback(uint16_t& port, bool listening = true) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (listening && ::listen(fd.get(), 16) != 0) ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return Fd();
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Sends bytes on the server's end from a thread of its own, for sends larger than the socket
// buffers. Leaving the scope before the send ended (a failed assertion) shuts the connection
// down, which ends the send, and joins.
class BackgroundWriter {
public:
    BackgroundWriter(int fd, std::string bytes)
        : fd_(fd), thread_([this, bytes = std::move(bytes)] { ok_ = writeAll(fd_, bytes); }) {}
    ~BackgroundWriter() {
        if (thread_.joinable()) {
            ::shutdown(fd_, SHUT_RDWR);
            thread_.join();
        }
    }
    // Waits for the send to end; true when every byte went out.
    bool join() {
        thread_.join();
        return ok_;
    }

private:
    int fd_;
    bool ok_ = false;
    std::thread thread_;
};

struct Request {
    std::string header;
    std::string body;
};

// One client at a time: a thread accepts it, reads its request and runs the test's script on
// the connection. The connection can then be taken over by the test thread.
class TestServer {
public:
    TestServer() : listener_(bindLoopback(port_)) {}
    ~TestServer() { join(); }

    bool ok() const { return listener_.get() >= 0; }
    std::string url(const std::string& path) const {
        return "mtcp://127.0.0.1:" + std::to_string(port_) + path;
    }

    void serve(std::function<void(int fd)> script) {
        thread_ = std::thread([this, script] {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, kEventTimeoutMs) != 1) return;
            Fd client(::accept(listener_.get(), nullptr, nullptr));
            if (client.get() < 0) return;
            const int one = 1;
            ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            Request request;
            if (!readExact(client.get(), request.header, 32) ||
                !readExact(client.get(), request.body, getLE32(request.header, 24))) {
                return;
            }
            request_ = request;
            requested_.set_value();
            script(client.get());
            connection_ = std::move(client);
        });
    }

    // Resolves once the request has been read.
    std::future<void> requested() { return requested_.get_future(); }

    // Waits for the script to end; the connection (if any) belongs to the caller.
    Fd take() {
        join();
        return std::move(connection_);
    }

    const Request& request() const { return request_; }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    uint16_t port_ = 0;
    Fd listener_;
    std::thread thread_;
    std::promise<void> requested_;
    Request request_;
    Fd connection_;
};

const char* const kFormatJson =
    R"({"duration": 0, "codec": 28, "width": 320, "height": 240, "framerate": 25,)"
    R"( "audioCodec": 86018, "channels": 2, "sampleRate": 44100})";

// Opens a source against a server that answers `answerBytes`; the connection is handed back.
Fd openWith(MtcpMediaSource& source, TestServer& server, const std::string& answerBytes,
            int expected = 0) {
    server.serve([answerBytes](int fd) { writeAll(fd, answerBytes); });
    EXPECT_EQ(source.open(server.url("/cam1"), ""), expected);
    return server.take();
}

// Reads until the source answers something other than -11. How many reads a frame takes
// depends on how TCP happens to deliver it, so only the event time-out bounds the loop.
int readInto(MtcpMediaSource& source, AVPacket* packet) {
    const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    int rc = source.read(*packet);
    while (rc == -11 && std::chrono::steady_clock::now() < deadline) {
        rc = source.read(*packet);
    }
    return rc;
}

ReadResult readPacket(MtcpMediaSource& source) {
    ReadResult r;
    AVPacket* packet = av_packet_alloc();
    r.rc = readInto(source, packet);
    if (r.rc == 0) {
        sourcetest::copyPacket(*packet, r);
    }
    av_packet_free(&packet);
    return r;
}

int readOnce(MtcpMediaSource& source) {
    AVPacket* packet = av_packet_alloc();
    const int rc = source.read(*packet);
    av_packet_free(&packet);
    return rc;
}

// Runs open() on a thread of its own. Leaving the scope while it still waits (a failed
// assertion) interrupts it, so no test is left waiting for the source's long time-out.
class AsyncOpen {
public:
    AsyncOpen(MtcpMediaSource& source, const std::string& url)
        : source_(source),
          result_(std::async(std::launch::async, [&source, url] { return source.open(url, ""); })) {}
    ~AsyncOpen() {
        if (result_.valid()) {
            source_.interrupt();
            result_.wait();
        }
    }
    // True once open() has returned, within the event time-out.
    bool ended() { return result_.wait_for(kEventTimeout) == std::future_status::ready; }
    int result() { return result_.get(); }

private:
    MtcpMediaSource& source_;
    std::future<int> result_;
};

TEST(MtcpMediaSourceTest, RequestNamesTheStreamAndTheAnswerGivesTheFormat) {
    const struct {
        const char* path;
        const char* name;
    } rows[] = {{"/cam1", "cam1"}, {"//cam1/", "cam1"}, {"/a/b", "a/b"}, {"", ""},
                {"///", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        TestServer server;
        ASSERT_TRUE(server.ok());
        MtcpMediaSource source;
        server.serve([](int fd) { writeAll(fd, answer(kFormatJson)); });
        ASSERT_EQ(source.open(server.url(row.path), "buffer_size=65536"), 0);
        Fd connection = server.take();

        const std::string body = std::string("{\n\t\"name\" : \"") + row.name + "\"\n}\n";
        std::string header("c\x00\x01\x03", 4);
        header.append(20, '\0');
        putLE(header, body.size(), 4);
        header.append(4, '\0');
        EXPECT_EQ(server.request().header, header);
        EXPECT_EQ(server.request().body, body);

        EXPECT_TRUE(source.isOpen());
        av::MediaFormat format;
        EXPECT_TRUE(source.getFormat(format));
        EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(format.width, 320);
        EXPECT_EQ(format.framerate, 25);
        EXPECT_EQ(format.audioCodec, AV_CODEC_ID_AAC);
        EXPECT_EQ(format.sampleRate, 44100);
    }
}

TEST(MtcpMediaSourceTest, LiveStreamOperations) {
    TestServer server;
    MtcpMediaSource source;
    Fd connection = openWith(source, server, answer(R"({"duration": 1234, "codec": 28})"));
    EXPECT_EQ(source.getDuration(), 1234);
    EXPECT_TRUE(source.isLive());
    EXPECT_FALSE(source.isSeekable());
    EXPECT_EQ(source.seek(0), 40);
    EXPECT_EQ(source.setScale(2.0f), 40);
    EXPECT_EQ(source.getScale(), 1.0);
    EXPECT_FALSE(source.control(1, 1));
    EXPECT_EQ(source.getState(), 0);
    EXPECT_EQ(source.play(), 0);
    EXPECT_EQ(source.getState(), 2);
    EXPECT_EQ(source.pause(), 0);
    EXPECT_EQ(source.getState(), 1);
    source.stop();
    EXPECT_EQ(source.getState(), 0);
    source.close();
    EXPECT_FALSE(source.isOpen());
    EXPECT_TRUE(waitForPeerClose(connection.get()));
}

TEST(MtcpMediaSourceTest, FormatWithoutCodecsOpensButIsNotAFormat) {
    TestServer server;
    MtcpMediaSource source;
    Fd connection = openWith(source, server, answer(R"({"width": 640})"));
    av::MediaFormat format;
    EXPECT_FALSE(source.getFormat(format));
    EXPECT_EQ(format.width, 640);
}

TEST(MtcpMediaSourceTest, HandshakeArrivingInPiecesIsReadWhole) {
    TestServer server;
    MtcpMediaSource source;
    source.setTimeout(kNeverMs);
    // Cuts inside the header, at its end and inside the body, each sent on its own. TCP may
    // still deliver pieces together, which a client reading whole messages takes as well.
    const std::string whole = answer(kFormatJson);
    server.serve([whole](int fd) {
        size_t from = 0;
        for (size_t cut : {size_t(5), size_t(20), size_t(32), size_t(40), size_t(80), whole.size()}) {
            if (!writeAll(fd, whole.substr(from, cut - from))) return;
            from = cut;
        }
    });
    ASSERT_EQ(source.open(server.url("/cam1"), ""), 0);
    Fd connection = server.take();
    av::MediaFormat format;
    EXPECT_TRUE(source.getFormat(format));
    EXPECT_EQ(format.height, 240);
}

TEST(MtcpMediaSourceTest, HandshakeFailuresCloseTheSource) {
    const struct {
        const char* name;
        std::string bytes;
        bool hangUp;  // else the server waits for the client to give up
    } rows[] = {
        {"closed without an answer", "", true},
        {"header only", answerHeader(30), true},
        {"body cut short", answer(kFormatJson).substr(0, 50), true},
        {"not json", answer("{\"codec\": 28"), true},
        {"rejected format", answer(R"({"codec": "h264"})"), true},
        {"empty body", answer(""), true},
        // Deeper than jsoncpp's nesting limit: the reader throws rather than answer false.
        {"nested too deep", answer(std::string(1001, '[') + std::string(1001, ']')), true},
        // Refused without waiting for a body that is never sent.
        {"body over 1 MiB", answerHeader((1u << 20) + 1), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestServer server;
        MtcpMediaSource source;
        source.setTimeout(kNeverMs);
        const std::string bytes = row.bytes;
        const bool hangUp = row.hangUp;
        server.serve([bytes, hangUp](int fd) {
            writeAll(fd, bytes);
            if (hangUp) {
                ::shutdown(fd, SHUT_RDWR);
            } else {
                waitForPeerClose(fd);
            }
        });
        EXPECT_EQ(source.open(server.url("/cam1"), ""), 2);
        EXPECT_FALSE(source.isOpen());
        Fd connection = server.take();
    }
}

TEST(MtcpMediaSourceTest, FrameInThreeChunksIsHandedOutOnceWhole) {
    TestServer server;
    MtcpMediaSource source;
    Fd connection = openWith(source, server, answer(kFormatJson));
    ASSERT_GE(connection.get(), 0);

    std::string payload;
    for (int i = 0; i < 200; ++i) payload.push_back(static_cast<char>(i));
    const std::string bytes = frame(1, 1024, 1, payload);
    ASSERT_TRUE(writeAll(connection.get(), bytes.substr(0, 20)));
    EXPECT_EQ(readOnce(source), -11);
    ASSERT_TRUE(writeAll(connection.get(), bytes.substr(20, 62)));
    EXPECT_EQ(readOnce(source), -11);
    const int64_t before = av_gettime_relative();
    ASSERT_TRUE(writeAll(connection.get(), bytes.substr(82)));
    const ReadResult r = readPacket(source);
    const int64_t after = av_gettime_relative();
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.stream, 1);
    EXPECT_EQ(r.duration, 1024);
    EXPECT_EQ(r.flags, AV_PKT_FLAG_KEY);
    EXPECT_EQ(r.payload, payload);
    // Stamped on arrival, not with the sender's time.
    EXPECT_EQ(r.pts, r.dts);
    EXPECT_GE(r.pts, before);
    EXPECT_LE(r.pts, after);
    EXPECT_EQ(source.getTime(), r.pts);
}

TEST(MtcpMediaSourceTest, FramesBackToBackIncludingEmptyPayloads) {
    TestServer server;
    MtcpMediaSource source;
    Fd connection = openWith(source, server, answer(kFormatJson));
    const std::string big(300000, 'v');
    ASSERT_TRUE(writeAll(connection.get(), frame(0, 40000, 1, big) + frame(0, 0, 0, "") +
                                               frame(1, -1, 0, "a") + frame(-1, 7, 2, "x")));
    ReadResult r = readPacket(source);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.payload, big);
    EXPECT_EQ(r.stream, 0);
    EXPECT_EQ(r.duration, 40000);
    r = readPacket(source);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.payload, "");
    r = readPacket(source);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.payload, "a");
    EXPECT_EQ(r.stream, 1);
    EXPECT_EQ(r.duration, -1);  // sign-extended
    r = readPacket(source);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.stream, -1);  // passed on for the player to judge
    EXPECT_EQ(r.flags, 2);
}

TEST(MtcpMediaSourceTest, PeerCloseEndsTheStreamOnce) {
    const struct {
        const char* name;
        std::string tail;  // sent before the server closes
    } rows[] = {
        {"between frames", frame(0, 1, 1, "whole")},
        {"inside a header", frame(0, 1, 1, "whole") + frameHeader(0, 0, 0, 0, 10).substr(0, 9)},
        {"inside a payload", frame(0, 1, 1, "whole") + frame(0, 0, 0, "0123456789").substr(0, 36)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestServer server;
        MtcpMediaSource source;
        Fd connection = openWith(source, server, answer(kFormatJson));
        ASSERT_TRUE(writeAll(connection.get(), row.tail));
        connection.reset();
        EXPECT_EQ(readPacket(source).payload, "whole");
        EXPECT_EQ(readPacket(source).rc, -13);
        EXPECT_FALSE(source.isOpen());
        EXPECT_EQ(readOnce(source), -11);
        EXPECT_EQ(readOnce(source), -11);
    }
}

TEST(MtcpMediaSourceTest, FramePayloadLengthIsBounded) {
    TestServer server;
    MtcpMediaSource source;
    Fd connection = openWith(source, server, answer(kFormatJson));
    // The bound itself is taken...
    const std::string largest(MtcpMediaSource::kMaxFramePayload, 'p');
    BackgroundWriter writer(connection.get(), frame(0, 0, 1, largest));
    const ReadResult r = readPacket(source);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(writer.join());
    EXPECT_EQ(r.payload.size(), largest.size());
    // ... one byte more ends the stream.
    ASSERT_TRUE(writeAll(connection.get(),
                         frameHeader(0, 0, 0, 0, MtcpMediaSource::kMaxFramePayload + 1)));
    EXPECT_EQ(readPacket(source).rc, -13);
    EXPECT_FALSE(source.isOpen());
}

TEST(MtcpMediaSourceTest, InterruptEndsAWaitingOpen) {
    TestServer server;
    MtcpMediaSource source;
    source.setTimeout(kNeverMs);
    std::future<void> requested = server.requested();
    server.serve([](int fd) { waitForPeerClose(fd); });  // never answers
    {
        AsyncOpen opened(source, server.url("/cam1"));
        ASSERT_EQ(requested.wait_for(kEventTimeout), std::future_status::ready);
        source.interrupt();
        ASSERT_TRUE(opened.ended());
        EXPECT_EQ(opened.result(), 2);
    }
    EXPECT_FALSE(source.isOpen());
    server.take();

    // close() ends the interruption: the same object opens again.
    source.close();
    TestServer again;
    Fd connection = openWith(source, again, answer(kFormatJson));
    EXPECT_TRUE(source.isOpen());
}

TEST(MtcpMediaSourceTest, InterruptBeforeOpenMakesOpenFailAtOnce) {
    // A listener that never accepts: the system completes connections on its own, and no
    // answer ever comes.
    uint16_t port = 0;
    Fd listener = bindLoopback(port);
    ASSERT_GE(listener.get(), 0);
    MtcpMediaSource source;
    source.setTimeout(kNeverMs);
    source.interrupt();
    AsyncOpen opened(source, "mtcp://127.0.0.1:" + std::to_string(port) + "/cam1");
    ASSERT_TRUE(opened.ended());
    const int rc = opened.result();
    EXPECT_TRUE(rc == 13 || rc == 2) << rc;
    EXPECT_FALSE(source.isOpen());
}

// When no descriptor is left for the wake pair, interrupt still ends a waiting open.
TEST(MtcpMediaSourceTest, InterruptEndsAWaitingOpenWithoutTheWakePair) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs spare descriptors to check memory";
#endif
    uint16_t port = 0;
    Fd listener = bindLoopback(port);
    ASSERT_GE(listener.get(), 0);
    MtcpMediaSource source;
    source.setTimeout(2 * kEventTimeoutMs);

    // Descriptors are handed out lowest first: with the limit just above the lowest free
    // one, the data socket takes it and the wake pair gets none.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    struct RestoreLimit {
        rlimit limit;
        ~RestoreLimit() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    AsyncOpen opened(source, "mtcp://127.0.0.1:" + std::to_string(port) + "/cam1");
    // A connection waits in the listener's queue: the wake pair was tried before.
    pollfd p{listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kEventTimeoutMs), 1);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // Once the request is here the source waits for an answer that never comes.
    Fd client(::accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(client.get(), 0);
    std::string header;
    std::string body;
    ASSERT_TRUE(readExact(client.get(), header, 32));
    ASSERT_TRUE(readExact(client.get(), body, getLE32(header, 24)));
    source.interrupt();
    ASSERT_TRUE(opened.ended());
    EXPECT_EQ(opened.result(), 2);
    EXPECT_FALSE(source.isOpen());
}

// The waits end on their own: a short connect or answer time-out fails the open, and a read
// with nothing to read gives way after its slice. (AsyncOpen bounds a wait that would not end.)
TEST(MtcpMediaSourceTest, AConnectionNeverMadeTimesOut) {
    // A listener whose queue is full: further connection attempts wait unanswered.
    uint16_t port = 0;
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &length), 0);
    port = ntohs(addr.sin_port);
    std::vector<Fd> fillers;
    for (bool full = false; !full && fillers.size() < 8;) {
        Fd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(filler.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        pollfd p{filler.get(), POLLOUT, 0};
        full = ::poll(&p, 1, 1000) == 0;
        fillers.push_back(std::move(filler));
    }

    MtcpMediaSource source;
    source.setTimeout(100);
    AsyncOpen opened(source, "mtcp://127.0.0.1:" + std::to_string(port) + "/cam1");
    ASSERT_TRUE(opened.ended());
    EXPECT_EQ(opened.result(), 13);
    EXPECT_FALSE(source.isOpen());
}

TEST(MtcpMediaSourceTest, AnAnswerThatNeverComesTimesOut) {
    TestServer server;
    MtcpMediaSource source;
    source.setTimeout(100);
    server.serve([](int fd) { waitForPeerClose(fd); });  // takes the request, never answers
    AsyncOpen opened(source, server.url("/cam1"));
    ASSERT_TRUE(opened.ended());
    EXPECT_EQ(opened.result(), 2);
    EXPECT_FALSE(source.isOpen());
}

TEST(MtcpMediaSourceTest, AReadWithNothingToReadGivesWay) {
    TestServer server;
    MtcpMediaSource source;
    Fd connection = openWith(source, server, answer(kFormatJson));
    // The server stays silent: each read waits its slice, then answers "try again".
    for (int i = 0; i < 2; ++i) {
        auto read = std::async(std::launch::async, [&] { return readOnce(source); });
        ASSERT_EQ(read.wait_for(kEventTimeout), std::future_status::ready);
        EXPECT_EQ(read.get(), -11);
    }
    EXPECT_TRUE(source.isOpen());
}

TEST(MtcpMediaSourceTest, ClosedPortFailsAtOnce) {
    uint16_t port = 0;
    const Fd closed = bindLoopback(port, false);
    ASSERT_GE(closed.get(), 0);
    const std::string urls[] = {"mtcp://127.0.0.1:" + std::to_string(port) + "/cam1",
                                "mtcp://127.0.0.1/cam1"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        MtcpMediaSource source;
        source.setTimeout(kNeverMs);
        AsyncOpen opened(source, url);
        ASSERT_TRUE(opened.ended());
        EXPECT_EQ(opened.result(), 13);
        EXPECT_FALSE(source.isOpen());
        EXPECT_EQ(readOnce(source), -11);
    }
}

TEST(MtcpMediaSourceTest, StreamNames) {
    const struct {
        const char* path;
        const char* name;
    } rows[] = {{"/cam1", "cam1"}, {"//cam1/", "cam1"}, {"/", ""}, {"", ""}, {"/a//b/", "a//b"}};
    for (const auto& row : rows) {
        EXPECT_EQ(MtcpMediaSource::streamName(row.path), row.name) << row.path;
    }
}

TEST(MtcpMediaSourceTest, FactoryMakesTheStreamSource) {
    av::CMediaSourceFactory factory;
    for (const char* url : {"mtcp://10.0.0.1:7000/cam1", "mtcp://10.0.0.1:7000/cam1.pkt"}) {
        av::MediaSource* source = factory.create(url, "");
        ASSERT_NE(source, nullptr);
        EXPECT_NE(dynamic_cast<MtcpMediaSource*>(source), nullptr) << url;
        EXPECT_FALSE(source->isOpen());
        factory.destroy(source);
    }
}

TEST(MtcpMediaSourceTest, GeneratedStreamDecodes) {
    sourcetest::GeneratedMedia media;
    ASSERT_NO_FATAL_FAILURE(sourcetest::generateMedia(1.0, media));
    std::string bytes;
    for (const sourcetest::GeneratedPacket& p : media.packets) {
        bytes += frame(static_cast<int8_t>(p.stream), p.duration_us, p.key ? 1 : 0, p.data);
    }

    TestServer server;
    MtcpMediaSource source;
    Fd connection = openWith(source, server, answer(media.formatJson));
    ASSERT_GE(connection.get(), 0);
    BackgroundWriter writer(connection.get(), bytes);

    av::MediaFormat format;
    ASSERT_TRUE(source.getFormat(format));
    EXPECT_EQ(format.getVideoPropSize(), media.videoPropSize);
    sourcetest::CountingSink sink;
    av::CVideoDecoder videoDecoder(&sink);
    av::CAudioDecoder audioDecoder(&sink);
    ASSERT_EQ(videoDecoder.open(format), 0);
    ASSERT_EQ(audioDecoder.open(format), 0);
    for (size_t i = 0; i < media.packets.size(); ++i) {
        ffmpeg::SharedPacket packet = ffmpeg::Util::newSharedPacket();
        ASSERT_EQ(readInto(source, packet.get()), 0) << i;
        if (packet->stream_index == 0) {
            ASSERT_EQ(videoDecoder.input(packet), 0);
        } else {
            ASSERT_EQ(packet->stream_index, 1);
            ASSERT_EQ(audioDecoder.input(packet), 0);
        }
    }
    EXPECT_TRUE(writer.join());
    // The codec may keep a few pictures back; the rest must come out.
    EXPECT_TRUE(sink.waitForPictures(media.videoCount - 4));
    EXPECT_EQ(sink.width(), 320);
    EXPECT_EQ(sink.samples(), media.audioSamples);
    videoDecoder.close();
    audioDecoder.close();
}

class MtcpPlayerTest : public sourcetest::EngineSuite {};

// A player opens the address through its own source factory, hands every packet of the
// stream to its packet sink, and ends the media when the server hangs up.
TEST_F(MtcpPlayerTest, PlaysAGeneratedStream) {
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    spec.audio = false;
    const auto video = testsupport::encodeH264(spec);
    ASSERT_EQ(video.size(), 25u);
    std::string bytes = answer(R"({"codec": 28, "width": 320, "height": 240, "framerate": 25})");
    for (const auto& p : video) {
        bytes += frame(0, 40000, p.key ? 1 : 0, std::string(p.data.begin(), p.data.end()));
    }
    TestServer server;
    server.serve([bytes](int fd) {
        writeAll(fd, bytes);
        ::shutdown(fd, SHUT_RDWR);
    });

    playertest::EventRecorder events;
    playertest::PacketRecorder packets;
    playertest::PlayerPtr player = playertest::makePlayer();
    ASSERT_NE(player, nullptr);
    player->setEventSink(&events);
    player->setPacketSink(&packets);
    ASSERT_EQ(player->open(server.url("/cam1").c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    av::MediaFormat format;
    ASSERT_TRUE(player->getFormat(format));
    EXPECT_EQ(format.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(format.width, 320);
    EXPECT_FALSE(player->seekable());
    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));

    const std::vector<playertest::PacketNote> seen = packets.packets();
    ASSERT_EQ(seen.size(), video.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].mediaIndex, 0);
        EXPECT_EQ(seen[i].size, static_cast<int>(video[i].data.size()));
        EXPECT_EQ((seen[i].flags & AV_PKT_FLAG_KEY) != 0, video[i].key);
    }
    player->close();
    EXPECT_TRUE(events.waitFor(av::MEDIA_EVENT_CLOSED));
    server.take();
    EXPECT_EQ(server.request().body, "{\n\t\"name\" : \"cam1\"\n}\n");
}

TEST(WakeupSocketPairTest, WakeMessageReachesTheWatchedEnd) {
    av::WakeupSocketPair pair;
    pair.wake();  // not open: nothing
    // Building the pair has a short fixed budget that a loaded machine may miss now and then.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) opened = pair.open();
    ASSERT_TRUE(opened);
    ASSERT_GE(pair.watchedHandle(), 0);
    pollfd p{pair.watchedHandle(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    pair.wake();
    ASSERT_EQ(::poll(&p, 1, kEventTimeoutMs), 1);
    std::string bytes;
    ASSERT_TRUE(readExact(pair.watchedHandle(), bytes, 4));
    EXPECT_EQ(bytes, std::string("\x99\x00\x00\x00", 4));
    pair.close();
    EXPECT_EQ(pair.watchedHandle(), -1);
    pair.wake();
    pair.close();
}

// Descriptor numbers are reused at once: a wake racing close must never reach the socket
// that takes over the number. The window is narrow; under the thread sanitizer an unguarded
// wake is reported on every run.
TEST(WakeupSocketPairTest, WakeRacingCloseNeverReachesAReusedDescriptor) {
    av::WakeupSocketPair pair;
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done.load()) pair.wake();
    });
    int leaked = 0;
    for (int round = 0; round < 300; ++round) {
        if (!pair.open()) continue;
        pair.close();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        Fd a(fds[0]);
        Fd b(fds[1]);
        pollfd p[2] = {{a.get(), POLLIN, 0}, {b.get(), POLLIN, 0}};
        if (::poll(p, 2, 0) > 0) ++leaked;
    }
    done.store(true);
    waker.join();
    EXPECT_EQ(leaked, 0);
}

}  // namespace
