// Live sources whose peer goes silent: commands still take effect while the read waits, and a
// silence past the time-out ends the media once. The peers are real sockets on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "MediaFixtures.h"
#include "PictureMatch.h"
#include "PlayerTest.h"
#include "RecordingCheck.h"
#include "ScriptedSource.h"
#include "SorvanFactory.h"

namespace {

using playertest::EventRecorder;

// MPEG-TS packets per datagram, as live senders send them.
constexpr size_t kDatagram = 7 * 188;

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A free port on loopback for the given socket type (taken again right away by the test).
int freePort(int type) {
    // Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
    // Closing the socket releases the port so that the peer or the player can bind it.
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Sends a transport stream at its own pace for a while, then stays silent (and, over TCP, keeps
// the connection open) until it is destroyed.
class StreamPeer {
public:
    // Udp and Tcp send and then fall silent; SilentTcp accepts a connection and sends nothing at
    // all.
    enum class Kind { Udp, Tcp, SilentTcp };

    // Spreads the stream's whole datagrams evenly over its playing time and works out how many fit
    // into sendSeconds. With 1000 datagrams in 4 s the interval is 4000 us, and 2 s of sending
    // makes 500 datagrams. The stream must hold at least one datagram, since the count is a
    // divisor.
    StreamPeer(Kind kind, std::vector<uint8_t> stream, double streamSeconds, double sendSeconds)
        : kind_(kind), stream_(std::move(stream)), port_(freePort(kind == Kind::Udp ? SOCK_DGRAM : SOCK_STREAM)) {
        const size_t datagrams = stream_.size() / kDatagram;
        interval_ = std::chrono::microseconds(static_cast<int64_t>(streamSeconds * 1e6 / datagrams));
        toSend_ = std::min(datagrams, static_cast<size_t>(sendSeconds / streamSeconds * datagrams));
        // Listening starts before the constructor returns, so a player that connects at once is
        // queued by the kernel even if the thread has not reached accept yet.
        if (kind_ != Kind::Udp) {
            listener_ = socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            sockaddr_in address = loopback();
            bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            listen(listener_, 4);
        }
        // Started last, because run() uses the listener, the interval and the count set above.
        thread_ = std::thread([this] { run(); });
    }

    // The order matters: done_ ends the send loop, and the shutdown wakes a thread still blocked
    // in accept, which would otherwise hang the join. connection_ is written by the thread without
    // a lock, so it is read only after the join.
    ~StreamPeer() {
        done_ = true;
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
        thread_.join();
        if (connection_ >= 0) close(connection_);
        if (listener_ >= 0) close(listener_);
    }

    int port() const { return port_; }
    bool silent() const { return silent_; }

private:
    sockaddr_in loopback() const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void run() {
        int fd = -1;
        if (kind_ == Kind::Udp) {
            fd = socket(AF_INET, SOCK_DGRAM, 0);
        } else {
            // Blocks until the player connects. If the destructor shuts the listener down first,
            // accept gives -1 and the loop below sends nothing.
            connection_ = accept(listener_, nullptr, nullptr);
            fd = connection_;
        }
        const sockaddr_in to = loopback();
        if (kind_ != Kind::SilentTcp) {
            for (size_t i = 0; i < toSend_ && !done_ && fd >= 0; ++i) {
                const uint8_t* data = stream_.data() + i * kDatagram;
                if (kind_ == Kind::Udp) {
                    // The result is not looked at: datagrams sent before the player listens are
                    // simply lost, and the stream goes on. A failed TCP send ends the loop
                    // instead, and MSG_NOSIGNAL keeps a closed connection from killing the test
                    // with SIGPIPE.
                    sendto(fd, data, kDatagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
                } else if (send(fd, data, kDatagram, MSG_NOSIGNAL) < 0) {
                    break;
                }
                // The peer's own pace, not a wait for the player.
                std::this_thread::sleep_for(interval_);
            }
        }
        // Set however the sending ended, so for SilentTcp it is true right after the accept.
        silent_ = true;
        // A closed UDP sender looks to the receiver just like a silent one. Closing the TCP
        // connection here would signal the end of the stream instead of a stall, so that is left
        // to the destructor.
        if (kind_ == Kind::Udp && fd >= 0) close(fd);
    }

    const Kind kind_;
    const std::vector<uint8_t> stream_;
    const int port_;
    std::chrono::microseconds interval_{0};
    size_t toSend_ = 0;
    int listener_ = -1;
    int connection_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<bool> silent_{false};
    std::thread thread_;
};

class SilentPeerTest : public playertest::EngineSuite {
protected:
    void SetUp() override {
        spec.seconds = 4.0;
        spec.gop = 25;
        const std::string clip = dir.file("live.ts");
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
        stream = readFile(clip);
        player = playertest::makePlayer();
        player->setEventSink(&events);
    }
    // The player goes first, while the event recorder it reports to and the directory it writes in
    // still exist.
    void TearDown() override {
        player->close();
        player.reset();
    }

    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    std::vector<uint8_t> stream;
    EventRecorder events;
    playertest::PlayerPtr player{nullptr, &av::SorvanFactory::destroy};
};

TEST_F(SilentPeerTest, CommandsTakeEffectWhileTheStreamIsSilent) {
    struct Row {
        const char* name;
        StreamPeer::Kind kind;
        const char* scheme;
    };
    const Row rows[] = {{"udp sender that stops", StreamPeer::Kind::Udp, "udp"},
                        {"tcp server that stalls", StreamPeer::Kind::Tcp, "tcp"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One player and one recorder serve both rows, so the events of the row before must not
        // satisfy this row's waits.
        events.clear();
        StreamPeer peer(row.kind, stream, spec.seconds, 2.0);
        // Far longer than any wait here: only giving way to the commands lets them through.
        ASSERT_TRUE(player->setProp("source.rw_timeout", "300000000"));
        const std::string url = std::string(row.scheme) + "://127.0.0.1:" + std::to_string(peer.port());
        const std::string recording = dir.file(std::string(row.scheme) + ".mp4");
        const std::string snapshot = dir.file(std::string(row.scheme) + ".bmp");

        ASSERT_EQ(player->open(url.c_str(), nullptr), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
        ASSERT_EQ(player->startRecord(recording.c_str()), 0);
        ASSERT_EQ(player->play(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PLAYING));
        // From here on no data comes, so the commands below meet a source that has nothing left to
        // read.
        ASSERT_TRUE(rendertest::eventually([&] { return peer.silent(); }));

        ASSERT_EQ(player->pause(), 0);
        ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_PAUSED));
        ASSERT_EQ(player->snap(snapshot.c_str()), 0);
        ASSERT_TRUE(rendertest::eventually([&] { return playertest::snapshotComplete(snapshot, spec.width, spec.height); }));
        player->stopRecord();
        // Finishing the file goes on after stopRecord returns, so the check is repeated until the
        // recording opens.
        ASSERT_TRUE(rendertest::eventually([&] { return recordtest::checkRecording(recording).opened; }))
            << "the recording is finished, with its index";
        const recordtest::RecordingCheck check = recordtest::checkRecording(recording);
        EXPECT_GT(check.packets, 0);
        EXPECT_EQ(check.decoded, check.packets);
        // No end event may come: the time-out of 300000000 us is 300 s, and the stall alone must
        // not end the media.
        EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 0);
        // Closed before the peer goes out of scope, so the player does not see the connection
        // drop.
        player->close();
    }
}

// The peer sends for about 1.5 s, and the time-out of 500000 us then runs out after half a second
// of silence.
TEST_F(SilentPeerTest, AUdpStreamSilentPastItsTimeOutEndsOnce) {
    StreamPeer peer(StreamPeer::Kind::Udp, stream, spec.seconds, 1.5);
    ASSERT_TRUE(player->setProp("source.rw_timeout", "500000"));
    const std::string url = "udp://127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(player->open(url.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FORMAT_READY));
    ASSERT_EQ(player->play(), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_END));
    EXPECT_TRUE(peer.silent());
    // A command after the end serves as a marker: once its event is in, the player has worked on
    // past the end, and a repeated end event would show in the count.
    ASSERT_EQ(player->setScale(1.0f), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_SCALE));
    EXPECT_EQ(events.count(av::MEDIA_EVENT_END), 1);
}

// The HTTP request is accepted but gets no response. open() still returns 0, because the failure
// is reported later as an event, here after a time-out of 0.3 s.
TEST_F(SilentPeerTest, AServerThatAcceptsAndNeverAnswersFailsTheOpen) {
    StreamPeer peer(StreamPeer::Kind::SilentTcp, stream, spec.seconds, 0.0);
    ASSERT_TRUE(player->setProp("source.rw_timeout", "300000"));
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/live.ts";
    ASSERT_EQ(player->open(url.c_str(), nullptr), 0);
    ASSERT_TRUE(events.waitFor(av::MEDIA_EVENT_FAILED));
}

}  // namespace
