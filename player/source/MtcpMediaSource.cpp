/*
 * Connects a non-blocking TCP socket, exchanges one request and one answer with the server, and
 * then turns each later message into an AVPacket. Connecting, sending, receiving and reading all
 * wait in one poll routine that also watches the wake pair, which is how interrupt() ends them.
 * The handshake loops until its messages are whole, whereas read() takes one step per call and
 * leaves a partial frame in buffer_ for the next one. buffer_ therefore never holds more than one
 * frame and is emptied once that frame is handed out.
 */
#include "MtcpMediaSource.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <json/value.h>
#include <poll.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/time.h>
}

#include "JsonParse.h"
#include "MediaFormatJson.h"
#include "ResultCodes.h"
#include "StringUtil.h"
#include "Url.h"

namespace av {

namespace {

// Request header bytes 0..3; the rest of the header is zero but for the body length.
const uint8_t kRequestMagic[4] = {0x63, 0x00, 0x01, 0x03};
// Offsets in the 32-byte headers.
constexpr size_t kLengthAt = 24;
constexpr size_t kStreamAt = 3;
constexpr size_t kDurationAt = 16;
constexpr size_t kFlagsAt = 20;

// Keep-alive on the data connection: a dead peer shows within a few seconds.
constexpr unsigned kKeepAliveIdleS = 2;
constexpr unsigned kKeepAliveIntervalS = 2;
// After 2 s of silence come 2 probes 2 s apart, so a dead peer is given up after about 6 s.
constexpr unsigned kKeepAliveCount = 2;

// How often a wait looks at the interrupt flag when the wake pair could not be built.
constexpr int64_t kFlagCheckMs = 50;

// The state is only stored and reported by getState(); read() does not look at it, so a paused
// source still delivers packets.
constexpr int kStatePlaying = 2;
constexpr int kStatePaused = 1;
constexpr int kStateStopped = 0;

// Deadlines use the steady clock, so setting the system time neither stretches nor cuts a wait.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

MtcpMediaSource::MtcpMediaSource() { buffer_.ensure(kReceiveReserve); }

MtcpMediaSource::~MtcpMediaSource() { close(); }

// "/live/cam1/" gives "live/cam1": slashes inside the name stay. An empty path or one of slashes
// only gives an empty name.
std::string MtcpMediaSource::streamName(const std::string& path) {
    const size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = path.find_last_not_of('/');
    return path.substr(first, last - first + 1);
}

int MtcpMediaSource::open(const std::string& url, const std::string& params) {
    // close() also lowers the interrupt flag. With no socket open it is not called, so an
    // interrupt that came before open() still cuts the waits below short.
    if (isOpen()) {
        close();
    }
    url_ = url;
    params_ = params;
    options_.parse(params, '=', ';');

    util::Url address;
    // The result is kept and tested after the socket is made: a bad address answers
    // kConnectFailed, but a missing socket is reported first.
    const bool parsed = address.parse(url);

    if (!socket_.open(SOCK_STREAM)) {
        return result::kNoDevice;
    }
    // Without the pair interrupt() can only raise its flag; open and read still end.
    wakeup_.open();
    socket_.setReuseAddress();
    // The size is set before connecting because TCP agrees on its window scale while the
    // connection is made.
    std::string text;
    if (options_.get("buffer_size", text)) {
        int size = 0;
        comn::fromString(text, size);
        if (size > 0) {
            socket_.setRecvBufferSize(size);
        }
    }
    // close() leaves the buffer alone; part of a frame from an earlier connection would otherwise
    // be taken for the start of the first new one.
    buffer_.clear();

    // This deadline covers the connection only. The handshake sets its own, so with the default of
    // 10 s the two can wait 20 s together.
    const int64_t deadlineMs = nowMs() + timeoutMs_;
    if (!parsed || !connectSocket(address.host, address.port, deadlineMs)) {
        close();
        return result::kConnectFailed;
    }
    socket_.setKeepAlive(true, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount);

    if (!handshake(streamName(address.path))) {
        close();
        return result::kNotFound;
    }
    return result::kOk;
}

bool MtcpMediaSource::connectSocket(const std::string& host, uint16_t port,
                                    int64_t deadlineMs) {
    // The socket stays non-blocking from here on. receiveFrame() relies on it: its second receive
    // has no wait before it and would otherwise stall.
    socket_.setNonBlocking(true);
    if (socket_.connect(host.c_str(), port) != 0) {
        if (errno != EINPROGRESS) {
            return false;  // refused at once, unreachable, or a host that does not resolve
        }
        if (waitUntil(POLLOUT, deadlineMs) != Wait::Ready) {
            return false;
        }
    }
    // A refused attempt is reported writable as well: only the pending error tells.
    return socket_.getError() == 0 && socket_.isConnected();
}

bool MtcpMediaSource::handshake(const std::string& name) {
    const int64_t deadlineMs = nowMs() + timeoutMs_;

    Json::Value request(Json::objectValue);
    request["name"] = name;
    const std::string body = request.toStyledString();
    std::vector<uint8_t> message(kHeaderSize + body.size(), 0);
    std::memcpy(message.data(), kRequestMagic, sizeof(kRequestMagic));
    // The length is stored byte by byte as little-endian, whatever the host's byte order.
    AV_WL32(message.data() + kLengthAt, static_cast<uint32_t>(body.size()));
    std::memcpy(message.data() + kHeaderSize, body.data(), body.size());
    if (!sendAll(message.data(), message.size(), deadlineMs)) {
        return false;
    }

    // TCP may split the answer anywhere: header and body are read until whole.
    uint8_t header[kHeaderSize];
    if (!receiveAll(header, sizeof(header), deadlineMs)) {
        return false;
    }
    const uint32_t length = AV_RL32(header + kLengthAt);
    // The bound is checked before the announced length is used to allocate memory; exactly 1 MiB
    // still passes.
    if (length > kMaxAnswerBody) {
        return false;
    }
    std::string answer(length, '\0');
    // Exactly the announced length is read, so frames sent right behind the answer stay in the
    // socket for read().
    if (length > 0 && !receiveAll(reinterpret_cast<uint8_t*>(&answer[0]), length, deadlineMs)) {
        return false;
    }
    return parseAnswer(answer, format_);
}

// A false answer can leave `format` partly filled, since members are stored as they are read.
bool MtcpMediaSource::parseAnswer(const std::string& body, MediaFormat& format) {
    Json::Value root;
    return comn::parseJson(body, root) && MediaFormatJson::fromJson(format, root);
}

bool MtcpMediaSource::sendAll(const uint8_t* data, size_t size, int64_t deadlineMs) {
    size_t sent = 0;
    while (sent < size) {
        // Sending is tried first and waits only when the socket's buffer is full; a partial send
        // goes on from `sent`.
        const int n = socket_.send(data + sent, static_cast<int>(size - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && wouldBlock(errno)) {
            if (waitUntil(POLLOUT, deadlineMs) != Wait::Ready) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool MtcpMediaSource::receiveAll(uint8_t* data, size_t size, int64_t deadlineMs) {
    size_t received = 0;
    while (received < size) {
        // Header and body share one deadline. Once it has passed, the wait only looks, so bytes
        // already there are still taken.
        if (waitUntil(POLLIN, deadlineMs) != Wait::Ready) {
            return false;
        }
        const int n = socket_.recv(data + received, static_cast<int>(size - received), 0);
        if (n > 0) {
            received += static_cast<size_t>(n);
        } else if (n == 0 || !wouldBlock(errno)) {
            return false;  // closed by the server, or broken
        }
    }
    return true;
}

MtcpMediaSource::Wait MtcpMediaSource::waitUntil(short events, int64_t deadlineMs) {
    if (!socket_.isOpen()) {
        return Wait::Failed;
    }
    pollfd fds[2] = {{socket_.handle(), events, 0}, {wakeup_.watchedHandle(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
        // Once interrupted every wait only looks: the wake message may have come before the
        // pair existed.
        const bool interrupted = interrupted_.load();
        // The floor of 0 matters: poll takes a negative timeout as endless, and a deadline just
        // passed would give one.
        const int64_t leftMs = interrupted ? 0 : std::max<int64_t>(deadlineMs - nowMs(), 0);
        // Without the pair only the flag tells of an interrupt: it is looked at now and then.
        const int64_t sliceMs = count == 2 ? leftMs : std::min(leftMs, kFlagCheckMs);
        const int rc = ::poll(fds, count, static_cast<int>(sliceMs));
        if (rc < 0) {
            // A signal does not restart the wait, as the time left is worked out again from the
            // deadline.
            if (errno == EINTR) {
                continue;
            }
            return Wait::Failed;
        }
        if (fds[0].revents & POLLNVAL) {
            return Wait::Failed;
        }
        // The data socket is looked at before the wake pair, so ready data wins over an interrupt.
        // Errors and hang-ups count as ready too: the call that follows finds out what happened.
        if (fds[0].revents & (events | POLLERR | POLLHUP)) {
            return Wait::Ready;
        }
        // An event that is not the data socket's must be the wake pair's. Its message is not read
        // here, so later waits end at once as well.
        if (rc > 0 || interrupted) {
            return Wait::Woken;
        }
        if (sliceMs == leftMs) {
            return Wait::TimedOut;
        }
    }
}

// Zero means the peer closed in order. A negative result may just mean that nothing has come, so
// the socket itself is asked. Closing it on loss makes kConnectionLost show once: later reads fail
// in waitUntil() and answer -11.
MtcpMediaSource::Frame MtcpMediaSource::checkReceive(int received) {
    if (received == 0 || socket_.waitReadable(0) == -1) {
        socket_.close();
        return Frame::Lost;
    }
    return Frame::Incomplete;
}

// The size of buffer_ records the progress. For a 100-byte payload the total is 132: if 20 bytes
// arrive, the next call asks for 12, then for 100; if 60 of those come, 92 are held and a later
// call asks for 40. No call asks for bytes beyond the current frame, so buffer_ always starts at a
// header.
MtcpMediaSource::Frame MtcpMediaSource::receiveFrame() {
    unsigned have = buffer_.size();
    if (have < kHeaderSize) {
        buffer_.ensure(kHeaderSize);
        const int n = socket_.recv(buffer_.data() + have, static_cast<int>(kHeaderSize - have), 0);
        if (n < 1) {
            return checkReceive(n);
        }
        have += static_cast<unsigned>(n);
        buffer_.resize(have);
        if (have < kHeaderSize) {
            return Frame::Incomplete;
        }
    }
    const uint32_t payload = AV_RL32(buffer_.data() + kLengthAt);
    // The stream cannot go on after a refused length, because the payload would be read as
    // headers. The bound also keeps the total, at most 16777248, within the int casts below.
    if (payload > kMaxFramePayload) {
        socket_.close();
        return Frame::Lost;
    }
    const unsigned total = static_cast<unsigned>(kHeaderSize) + payload;
    // A frame without payload is complete at 32 bytes. Receiving for it would ask for 0 bytes, and
    // the 0 returned would pass for a closed connection.
    if (have < total) {
        // Growing may move the storage, so data() is fetched again afterwards instead of being
        // kept from above.
        if (!buffer_.ensure(total)) {
            socket_.close();
            return Frame::Lost;
        }
        const int n = socket_.recv(buffer_.data() + have, static_cast<int>(total - have), 0);
        if (n < 1) {
            return checkReceive(n);
        }
        have += static_cast<unsigned>(n);
        buffer_.resize(have);
    }
    return have == total ? Frame::Complete : Frame::Incomplete;
}

int MtcpMediaSource::read(AVPacket& packet) {
    // Without a data socket (closed, or lost to the peer) the wait fails at once.
    if (waitUntil(POLLIN, nowMs() + kReadWaitMs) != Wait::Ready) {
        return -result::kTryAgain;
    }
    const Frame frame = receiveFrame();
    if (frame == Frame::Lost) {
        return kConnectionLost;
    }
    if (frame == Frame::Incomplete) {
        return -result::kTryAgain;
    }

    const uint8_t* header = buffer_.data();
    const unsigned payload = buffer_.size() - static_cast<unsigned>(kHeaderSize);
    // The caller's packet may still refer to earlier data; av_new_packet() overwrites the fields
    // without releasing it.
    av_packet_unref(&packet);
    if (av_new_packet(&packet, static_cast<int>(payload)) != 0) {
        // The frame is dropped whole, so the next read starts at a header again.
        buffer_.clear();
        return AVERROR(ENOMEM);
    }
    if (payload > 0) {
        std::memcpy(packet.data, header + kHeaderSize, payload);
    }
    // The byte is signed: 0xFF becomes stream -1, not 255.
    packet.stream_index = static_cast<int8_t>(header[kStreamAt]);
    packet.duration = static_cast<int32_t>(AV_RL32(header + kDurationAt));
    packet.flags = static_cast<int>(AV_RL32(header + kFlagsAt));
    // The stamp is taken once the frame is whole, in microseconds, not when its first byte came.
    packet.pts = av_gettime_relative();
    packet.dts = packet.pts;

    // `header` points into this buffer and must not be used from here on.
    buffer_.clear();
    lastTime_ = packet.pts;
    return result::kOk;
}

// The format and the last packet time are kept, so getFormat(), getDuration() and getTime() still
// answer after closing.
void MtcpMediaSource::close() {
    socket_.close();
    wakeup_.close();
    interrupted_.store(false);
}

bool MtcpMediaSource::isOpen() { return socket_.isOpen(); }

// The format is copied out even when the answer is false.
bool MtcpMediaSource::getFormat(MediaFormat& format) {
    format = format_;
    return format_.isValid();
}

int MtcpMediaSource::getDuration() { return format_.duration; }

int MtcpMediaSource::play() {
    state_ = kStatePlaying;
    return result::kOk;
}

int MtcpMediaSource::pause() {
    state_ = kStatePaused;
    return result::kOk;
}

void MtcpMediaSource::stop() { state_ = kStateStopped; }

int MtcpMediaSource::getState() { return state_; }

bool MtcpMediaSource::isSeekable() { return false; }

int MtcpMediaSource::seek(int64_t /*offset*/) { return result::kCannotOpen; }

int64_t MtcpMediaSource::getTime() { return lastTime_; }

int MtcpMediaSource::setScale(float /*scale*/) { return result::kCannotOpen; }

double MtcpMediaSource::getScale() { return 1.0; }

void MtcpMediaSource::interrupt() {
    // The flag is raised before the message goes out, so a wait that starts later ends at once
    // even if no pair was there to carry the message.
    interrupted_.store(true);
    wakeup_.wake();
}

bool MtcpMediaSource::isLive() { return true; }

bool MtcpMediaSource::control(int /*command*/, int /*value*/) { return false; }

}  // namespace av
