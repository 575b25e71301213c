/*
 * Owns the player through a pointer whose deleter returns it to SorvanFactory, and forwards its
 * sink calls to the stored callbacks. A sink call with no function set does nothing.
 */
#include "PlayerHolder.h"

#include "SorvanFactory.h"

PlayerHolder::PlayerHolder(void* hwnd)
    : player_(av::SorvanFactory::create(hwnd), [](av::Sorvan* player) { av::SorvanFactory::destroy(player); }) {
    player_->setEventSink(this);
    player_->setPacketSink(this);
}

PlayerHolder::~PlayerHolder() {
    detach();
    // Members are destroyed in reverse order, which would leave player_ until after lock_ and the
    // callbacks; resetting it here closes the player while they still exist.
    player_.reset();
}

void PlayerHolder::detach() {
    // Both setters wait for a sink call in flight: none runs once they return.
    player_->setEventSink(nullptr);
    player_->setPacketSink(nullptr);
}

// Both halves change under one lock, so a reader never pairs a new function with the old user
// pointer.
template <typename Function>
void PlayerHolder::store(Callback<Function>& slot, Function function, void* user) {
    comn::AutoLock lock(lock_);
    slot.function = function;
    slot.user = user;
}

template <typename Function>
PlayerHolder::Callback<Function> PlayerHolder::load(const Callback<Function>& slot) {
    comn::AutoLock lock(lock_);
    return slot;
}

void PlayerHolder::setEventCallback(PlayerEventCallback cb, void* user) {
    store(event_, cb, user);
}

void PlayerHolder::setPacketCallback(PlayerPacketCallback cb, void* user) {
    store(packet_, cb, user);
}

void PlayerHolder::setFrameCallback(PlayerFrameCallback cb, void* user) {
    store(frame_, cb, user);
}

void PlayerHolder::onMediaEvent(av::Sorvan* player, int type, int64_t /*value*/) {
    // Held through the call, so setEventCallback from another thread returns only after a running
    // callback has finished with the old user pointer.
    comn::AutoLock lock(lock_);
    if (event_.function != nullptr) {
        event_.function(player, type, event_.user);
    }
}

void PlayerHolder::onMediaFormat(const MFormat* /*format*/) {}

void PlayerHolder::onMediaPacket(const MPacket* packet) {
    // Runs on a copy: setPacketCallback may return while the previous function is still running
    // with its old user pointer.
    const Callback<PlayerPacketCallback> callback = load(packet_);
    if (callback.function != nullptr) {
        callback.function(handle(), packet, callback.user);
    }
}

void PlayerHolder::onMediaFrame(const AVFrame* frame) {
    const Callback<PlayerFrameCallback> callback = load(frame_);
    if (callback.function != nullptr) {
        callback.function(handle(), frame, callback.user);
    }
}

void PlayerHolder::onMediaEnd() {}
