#include "PlayerApi.h"

#include <memory>
#include <mutex>

#include "Map.h"
#include "PlayerHolder.h"
#include "SorvanFactory.h"

namespace {

using HandleTable = comn::Map<void*, std::shared_ptr<PlayerHolder>>;

// The process-wide handle table. Its slot is never destroyed: players still registered at
// process exit are left to the operating system rather than closed from a static destructor,
// when the threads and libraries they need may already be gone.
struct TableSlot {
    std::mutex mutex;  // guards `table` itself, not its entries; held through the engine's start
    std::shared_ptr<HandleTable> table;
};

TableSlot& slot() {
    static TableSlot* instance = new TableSlot();
    return *instance;
}

std::shared_ptr<HandleTable> currentTable() {
    TableSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.table;
}

// The holder behind a handle, kept alive for the caller's call; empty when unknown.
std::shared_ptr<PlayerHolder> lookup(void* handle) {
    std::shared_ptr<HandleTable> table = currentTable();
    std::shared_ptr<PlayerHolder> holder;
    if (table) {
        table->find(handle, holder);
    }
    return holder;
}

// call(player) on the handle's player, which stays alive until call returns; `unknown` when the
// handle is unknown.
template <typename Result, typename Call>
Result withPlayer(void* handle, Result unknown, Call call) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? call(*holder->player()) : unknown;
}

template <typename Call>
void withPlayer(void* handle, Call call) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (holder) {
        call(*holder->player());
    }
}

int flag(bool value) {
    return value ? 1 : 0;
}

}  // namespace

extern "C" {

void player_startup(void) {
    TableSlot& s = slot();
    // The table appears only once the engine has started: a player_create racing the first
    // one must not make a player while the application properties are still being loaded.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.table) {
        return;
    }
    av::SorvanFactory::startup();
    s.table = std::make_shared<HandleTable>();
}

void player_cleanup(void) {
    std::shared_ptr<HandleTable> table;
    {
        TableSlot& s = slot();
        std::lock_guard<std::mutex> lock(s.mutex);
        table.swap(s.table);
    }
    // Releasing the table releases every holder, which closes and deletes its player.
    table.reset();
    av::SorvanFactory::cleanup();
}

void* player_create(void* hwnd) {
    if (!currentTable()) {
        player_startup();
    }
    std::shared_ptr<HandleTable> table = currentTable();
    auto holder = std::make_shared<PlayerHolder>(hwnd);
    void* handle = holder->handle();
    std::shared_ptr<PlayerHolder> previous = table->put(handle, holder);
    if (previous) {
        previous->detach();
    }
    return handle;
}

void player_destroy(void* handle) {
    std::shared_ptr<HandleTable> table = currentTable();
    std::shared_ptr<PlayerHolder> holder;
    if (!table || !table->remove(handle, holder)) {
        return;
    }
    // Waits for a callback in flight: once detached, nothing on the player's thread can hold
    // the holder any more, so the last owner is never the player's own command thread.
    holder->detach();
}

int player_open(void* handle, const char* url, const char* params) {
    return withPlayer(handle, 2, [&](av::Sorvan& p) { return p.open(url, params); });
}

void player_close(void* handle) {
    withPlayer(handle, [](av::Sorvan& p) { p.close(); });
}

int player_isOpen(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return flag(p.isOpen()); });
}

const char* player_getUrl(void* handle) {
    return withPlayer(handle, "", [](av::Sorvan& p) { return p.getUrl(); });
}

int player_play(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return p.play(); });
}

int player_pause(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return p.pause(); });
}

int player_stop(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) {
        p.stop();
        return 0;
    });
}

int player_getState(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return p.getState(); });
}

int player_getFormat(void* handle, MFormat* format) {
    if (format == nullptr) {
        return -1;
    }
    return withPlayer(handle, -1, [format](av::Sorvan& p) {
        av::MediaFormat media;
        if (!p.getFormat(media)) {
            return -1;
        }
        format->codec = media.codec;
        format->width = media.width;
        format->height = media.height;
        format->audioCodec = media.audioCodec;
        format->channels = media.channels;
        format->sampleRate = media.sampleRate;
        return 0;
    });
}

int player_getDuration(void* handle) {
    return withPlayer(handle, 0, [](av::Sorvan& p) { return p.getDuration(); });
}

int player_seekable(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return flag(p.seekable()); });
}

int player_seek(void* handle, int64_t ms) {
    return withPlayer(handle, -1, [ms](av::Sorvan& p) { return p.seek(ms); });
}

int64_t player_getTime(void* handle) {
    return withPlayer(handle, int64_t{0}, [](av::Sorvan& p) { return p.getTime(); });
}

float player_getVolume(void* handle) {
    return withPlayer(handle, 0.0f, [](av::Sorvan& p) { return p.getVolume(); });
}

int player_setVolume(void* handle, float volume) {
    return withPlayer(handle, -1, [volume](av::Sorvan& p) { return p.setVolume(volume); });
}

int player_isMute(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return flag(p.isMute()); });
}

int player_setMute(void* handle, int mute) {
    return withPlayer(handle, -1, [mute](av::Sorvan& p) { return p.setMute(mute > 0); });
}

int player_isFullscreen(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return flag(p.isFullscreen()); });
}

int player_setFullscreen(void* handle, int full) {
    return withPlayer(handle, -1, [full](av::Sorvan& p) { return p.setFullscreen(full > 0); });
}

int player_setRatio(void* handle, int width, int height) {
    return withPlayer(handle, -1, [=](av::Sorvan& p) { return p.setRatio(width, height); });
}

int player_getRatio(void* handle, int* width, int* height) {
    if (width == nullptr || height == nullptr) {
        return -1;
    }
    return withPlayer(handle, -1, [=](av::Sorvan& p) {
        p.getRatio(*width, *height);
        return 0;
    });
}

int player_setVideoWnd(void* handle, void* hwnd) {
    return withPlayer(handle, -1, [hwnd](av::Sorvan& p) {
        p.setVideoWnd(hwnd);
        return 0;
    });
}

int player_setImage(void* handle, const char* path) {
    return withPlayer(handle, -1, [path](av::Sorvan& p) { return p.setImage(path); });
}

int player_snap(void* handle, const char* path) {
    return withPlayer(handle, -1, [path](av::Sorvan& p) { return p.snap(path); });
}

int player_setProp(void* handle, const char* name, const char* value) {
    return withPlayer(handle, -1, [=](av::Sorvan& p) { return flag(p.setProp(name, value)); });
}

int player_startRecord(void* handle, const char* path) {
    return withPlayer(handle, -1, [path](av::Sorvan& p) { return p.startRecord(path); });
}

void player_stopRecord(void* handle) {
    withPlayer(handle, [](av::Sorvan& p) { p.stopRecord(); });
}

int player_isRecording(void* handle) {
    return withPlayer(handle, -1, [](av::Sorvan& p) { return flag(p.isRecording()); });
}

int player_setEventCallback(void* handle, PlayerEventCallback cb, void* user) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    holder->setEventCallback(cb, user);
    return 0;
}

void player_setPacketSink(void* handle, PlayerPacketCallback cb, void* user) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (holder) {
        holder->setPacketCallback(cb, user);
    }
}

void player_setFrameSink(void* handle, PlayerFrameCallback cb, void* user) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (holder) {
        holder->setFrameCallback(cb, user);
    }
}

}  // extern "C"
