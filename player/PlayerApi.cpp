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
    std::mutex mutex;  // guards `table` itself, not its entries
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

}  // namespace

extern "C" {

void player_startup(void) {
    TableSlot& s = slot();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.table) {
            return;
        }
        s.table = std::make_shared<HandleTable>();
    }
    av::SorvanFactory::startup();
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
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return 2;
    }
    return holder->player()->open(url, params);
}

void player_close(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (holder) {
        holder->player()->close();
    }
}

int player_isOpen(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    return holder->player()->isOpen() ? 1 : 0;
}

const char* player_getUrl(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return "";
    }
    return holder->player()->getUrl();
}

int player_play(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->play() : -1;
}

int player_pause(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->pause() : -1;
}

int player_stop(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    holder->player()->stop();
    return 0;
}

int player_getState(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->getState() : -1;
}

int player_getFormat(void* handle, MFormat* format) {
    if (format == nullptr) {
        return -1;
    }
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    av::MediaFormat media;
    if (!holder->player()->getFormat(media)) {
        return -1;
    }
    format->codec = media.codec;
    format->width = media.width;
    format->height = media.height;
    format->audioCodec = media.audioCodec;
    format->channels = media.channels;
    format->sampleRate = media.sampleRate;
    return 0;
}

int player_getDuration(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->getDuration() : 0;
}

int player_seekable(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    return holder->player()->seekable() ? 1 : 0;
}

int player_seek(void* handle, int64_t ms) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->seek(ms) : -1;
}

int64_t player_getTime(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->getTime() : 0;
}

float player_getVolume(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->getVolume() : 0.0f;
}

int player_setVolume(void* handle, float volume) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->setVolume(volume) : -1;
}

int player_isMute(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    return holder->player()->isMute() ? 1 : 0;
}

int player_setMute(void* handle, int mute) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->setMute(mute > 0) : -1;
}

int player_isFullscreen(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    return holder->player()->isFullscreen() ? 1 : 0;
}

int player_setFullscreen(void* handle, int full) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->setFullscreen(full > 0) : -1;
}

int player_setRatio(void* handle, int width, int height) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->setRatio(width, height) : -1;
}

int player_getRatio(void* handle, int* width, int* height) {
    if (width == nullptr || height == nullptr) {
        return -1;
    }
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    holder->player()->getRatio(*width, *height);
    return 0;
}

int player_setVideoWnd(void* handle, void* hwnd) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    holder->player()->setVideoWnd(hwnd);
    return 0;
}

int player_setImage(void* handle, const char* path) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->setImage(path) : -1;
}

int player_snap(void* handle, const char* path) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->snap(path) : -1;
}

int player_setProp(void* handle, const char* name, const char* value) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    return holder->player()->setProp(name, value) ? 1 : 0;
}

int player_startRecord(void* handle, const char* path) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    return holder ? holder->player()->startRecord(path) : -1;
}

void player_stopRecord(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (holder) {
        holder->player()->stopRecord();
    }
}

int player_isRecording(void* handle) {
    std::shared_ptr<PlayerHolder> holder = lookup(handle);
    if (!holder) {
        return -1;
    }
    return holder->player()->isRecording() ? 1 : 0;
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
