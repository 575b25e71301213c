#include "WakeupSocketPair.h"

#include <cstdint>

namespace av {

namespace {

constexpr int kListenBacklog = 1024;
const uint8_t kWakeMessage[4] = {0x99, 0x00, 0x00, 0x00};

}  // namespace

WakeupSocketPair::~WakeupSocketPair() { close(); }

bool WakeupSocketPair::open() {
    close();
    comn::Socket listener;
    if (!listener.open(SOCK_STREAM)) {
        return false;
    }
    // Failures of bind and listen show as a connection that never comes.
    listener.bind(comn::SocketAddress("127.0.0.1", 0));
    listener.listen(kListenBacklog);

    comn::Socket watched;
    if (!watched.open(SOCK_STREAM)) {
        return false;
    }
    watched.setNonBlocking(true);
    watched.connect(listener.getLocalAddress());
    if (!listener.isReadable(kOpenTimeoutMs)) {
        return false;
    }
    // Any local process may connect to the listener first; a stranger taken as the sending
    // end would leave the watched end reset, and every wait on it would end at once.
    comn::Socket sender;
    comn::SocketAddress peer;
    listener.accept(sender, &peer);
    const sockaddr_in own = watched.getLocalAddress().in();
    if (!sender.isOpen() || peer.in().sin_port != own.sin_port ||
        peer.in().sin_addr.s_addr != own.sin_addr.s_addr) {
        return false;
    }
    watched_ = std::move(watched);
    std::lock_guard<std::mutex> guard(senderLock_);
    sender_ = std::move(sender);
    return true;
}

void WakeupSocketPair::close() {
    watched_.close();
    std::lock_guard<std::mutex> guard(senderLock_);
    sender_.close();
}

void WakeupSocketPair::wake() {
    std::lock_guard<std::mutex> guard(senderLock_);
    if (sender_.isOpen()) {
        // Never blocks: should the wake messages ever fill the socket, the watched end is
        // readable already.
        sender_.send(kWakeMessage, sizeof(kWakeMessage), MSG_DONTWAIT);
    }
}

}  // namespace av
