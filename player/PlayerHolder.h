#pragma once

#include <memory>

#include "CriticalSection.h"
#include "PlayerApi.h"
#include "Sorvan.h"

// What stands behind one handle of the flat player interface: owns one player and turns its
// sink interfaces into the caller's plain callbacks.
//
// Threads: the player calls the sink operations on its command thread; the setters come from
// any thread. The callback pairs (function, user) are read and written under lock_; the event
// callback runs with lock_ held, the packet and frame callbacks without it. The player calls
// the sinks with none of its own locks held; lock_ is never held around a call into the player.
class PlayerHolder : public av::MediaEventSink, public av::MediaPacketSink, public av::MediaFrameSink {
public:
    // Creates the player on hwnd and registers this holder as its event and packet sink.
    explicit PlayerHolder(void* hwnd);
    // Detaches, then closes and deletes the player.
    ~PlayerHolder() override;

    PlayerHolder(const PlayerHolder&) = delete;
    PlayerHolder& operator=(const PlayerHolder&) = delete;

    av::Sorvan* player() const { return player_.get(); }
    void* handle() const { return player_.get(); }

    // Stops the player's calls into this holder; waits for one in flight to return.
    void detach();

    void setEventCallback(PlayerEventCallback cb, void* user);
    void setPacketCallback(PlayerPacketCallback cb, void* user);
    void setFrameCallback(PlayerFrameCallback cb, void* user);

    // av::MediaEventSink
    void onMediaEvent(av::Sorvan* player, int type, int64_t value) override;
    // av::MediaPacketSink (the format and end notices are not passed on)
    void onMediaFormat(const MFormat* format) override;
    void onMediaPacket(const MPacket* packet) override;
    // av::MediaFrameSink
    void onMediaFrame(const AVFrame* frame) override;
    void onMediaEnd() override;

private:
    template <typename Function>
    struct Callback {
        Function function = nullptr;
        void* user = nullptr;
    };

    template <typename Function>
    void store(Callback<Function>& slot, Function function, void* user);
    // A copy of the pair, taken under lock_, so the call made with it needs no lock.
    template <typename Function>
    Callback<Function> load(const Callback<Function>& slot);

    std::shared_ptr<av::Sorvan> player_;
    Callback<PlayerEventCallback> event_;
    comn::CriticalSection lock_;
    Callback<PlayerPacketCallback> packet_;
    Callback<PlayerFrameCallback> frame_;
};
