#pragma once

// Client of the "mtcp://host:port/name" live-stream protocol over TCP. After connecting it
// sends one request naming the stream, receives the stream's media format as JSON, and then
// one framed packet after another. Every message is a 32-byte little-endian header and a
// body:
//   request (client to server): 'c' 0x00 0x01 0x03, 20 zero bytes, uint32 body length at 24,
//     4 zero bytes; body: {"name": stream} as jsoncpp's styled text, final newline included;
//   answer: uint32 body length at 24 (nothing else is read); body: media-format JSON;
//   frame: int8 stream index at 3, int32 duration at 16, uint32 packet flags at 20, uint32
//     payload length at 24; the payload follows. The sender's timestamp at 8 is not used:
//     packets are stamped with their arrival time on the local monotonic clock.
//
// Threading: every operation runs on the player's command thread except interrupt(), which
// may come from any thread. interrupt() only raises a flag and sends a wake message on the
// wake pair that every wait of the source also watches; from then on every wait of the
// source returns at once (a connect or handshake in progress fails, read answers -11 unless
// data is ready) until close(). No lock of this class is taken; the wake pair orders wake
// against its own close.
//
// Results: open answers 0, 19 (no socket), 13 (connection refused, not made in time or
// interrupted) or 2 (handshake failed; the source is closed again); read 0 with a packet,
// -11 when no whole frame is there yet, -13 once when the server closed the connection (or
// announced a frame too large to take), then -11; seek and setScale 40.

#include <atomic>
#include <cstdint>
#include <string>

#include "CommByteBuffer.h"
#include "MediaFormat.h"
#include "MediaSource.h"
#include "ParamSet.h"
#include "Socket.h"
#include "WakeupSocketPair.h"

namespace av {

class MtcpMediaSource : public MediaSource {
public:
    static constexpr size_t kHeaderSize = 32;
    // Wait for the connection and for the handshake answer.
    static constexpr int kDefaultTimeoutMs = 10000;
    // One read waits this long for data, so the player's command thread stays responsive.
    static constexpr int kReadWaitMs = 500;
    // Room reserved once for the frame being received (header first).
    static constexpr unsigned kReceiveReserve = 512000;
    // Lengths the peer announces are bounded: a longer one is a broken or hostile peer.
    static constexpr uint32_t kMaxAnswerBody = 1u << 20;
    static constexpr uint32_t kMaxFramePayload = 16u << 20;
    static constexpr int kConnectionLost = -13;

    MtcpMediaSource();
    ~MtcpMediaSource() override;

    // Option "buffer_size": the receive buffer size of the connection (SO_RCVBUF) when > 0.
    int open(const std::string& url, const std::string& params) override;
    void close() override;
    bool isOpen() override;

    // True when the stream has a video or an audio codec.
    bool getFormat(MediaFormat& format) override;
    // The "duration" the server sent.
    int getDuration() override;

    int play() override;
    int pause() override;
    void stop() override;
    int getState() override;

    bool isSeekable() override;
    int seek(int64_t offset) override;
    // Arrival time (microseconds, local monotonic clock) of the last packet handed out.
    int64_t getTime() override;

    int setScale(float scale) override;
    double getScale() override;

    int read(AVPacket& packet) override;
    void interrupt() override;
    bool isLive() override;
    bool control(int command, int value) override;

    // The wait for the connection and for the handshake answer (default kDefaultTimeoutMs).
    void setTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }

    // The stream name of an address's path: every leading and trailing '/' removed.
    static std::string streamName(const std::string& path);

    // Reads the body of the handshake answer (the server's media-format JSON) into `format`;
    // false when it is not JSON or not a format (see MediaFormatJson::fromJson).
    static bool parseAnswer(const std::string& body, MediaFormat& format);

private:
    enum class Wait { Ready, TimedOut, Woken, Failed };
    enum class Frame { Incomplete, Complete, Lost };

    // Polls the data socket for `events` together with the wake pair until a deadline on the
    // steady clock (milliseconds). Ready when the data socket reported any of `events` or an
    // error; Failed at once without a data socket.
    Wait waitUntil(short events, int64_t deadlineMs);

    bool connectSocket(const std::string& host, uint16_t port, int64_t deadlineMs);
    bool handshake(const std::string& name);
    bool sendAll(const uint8_t* data, size_t size, int64_t deadlineMs);
    bool receiveAll(uint8_t* data, size_t size, int64_t deadlineMs);

    // One step of receiving the current frame into buffer_ (at most two receive calls).
    Frame receiveFrame();
    // A receive call gave `received` (< 1 when nothing came): Lost, with the socket closed,
    // when the connection is gone.
    Frame checkReceive(int received);

    std::string url_;
    std::string params_;
    MediaFormat format_;
    int state_ = 0;
    int64_t lastTime_ = 0;
    comn::Socket socket_;
    WakeupSocketPair wakeup_;
    comn::ByteBuffer buffer_;
    util::ParamSet options_;
    int timeoutMs_ = kDefaultTimeoutMs;
    // Raised by interrupt(), lowered by close(); covers an interrupt that comes before the
    // wake pair exists, or when the pair could not be built.
    std::atomic<bool> interrupted_{false};
};

}  // namespace av
