#include "PlayerHolder.h"

#include "SorvanFactory.h"

PlayerHolder::PlayerHolder(void* hwnd)
    : player_(av::SorvanFactory::create(hwnd), [](av::Sorvan* player) { av::SorvanFactory::destroy(player); }) {
    player_->setEventSink(this);
    player_->setPacketSink(this);
}

PlayerHolder::~PlayerHolder() {
    detach();
    player_.reset();
}

void PlayerHolder::detach() {
    // Both setters take the player's state lock, under which every sink call runs.
    player_->setEventSink(nullptr);
    player_->setPacketSink(nullptr);
}

void PlayerHolder::setEventCallback(PlayerEventCallback cb, void* user) {
    comn::AutoLock lock(lock_);
    eventCallback_ = cb;
    eventUser_ = user;
}

void PlayerHolder::setPacketCallback(PlayerPacketCallback cb, void* user) {
    comn::AutoLock lock(lock_);
    packetCallback_ = cb;
    packetUser_ = user;
}

void PlayerHolder::setFrameCallback(PlayerFrameCallback cb, void* user) {
    comn::AutoLock lock(lock_);
    frameCallback_ = cb;
    frameUser_ = user;
}

void PlayerHolder::onMediaEvent(av::Sorvan* player, int type, int64_t /*value*/) {
    comn::AutoLock lock(lock_);
    if (eventCallback_ != nullptr) {
        eventCallback_(player, type, eventUser_);
    }
}

void PlayerHolder::onMediaFormat(const MFormat* /*format*/) {}

void PlayerHolder::onMediaPacket(const MPacket* packet) {
    PlayerPacketCallback cb = nullptr;
    void* user = nullptr;
    {
        comn::AutoLock lock(lock_);
        cb = packetCallback_;
        user = packetUser_;
    }
    if (cb != nullptr) {
        cb(handle(), packet, user);
    }
}

void PlayerHolder::onMediaFrame(const AVFrame* frame) {
    PlayerFrameCallback cb = nullptr;
    void* user = nullptr;
    {
        comn::AutoLock lock(lock_);
        cb = frameCallback_;
        user = frameUser_;
    }
    if (cb != nullptr) {
        cb(handle(), frame, user);
    }
}

void PlayerHolder::onMediaEnd() {}
