#pragma once

/*
 * The flat player interface: players behind opaque handles, for callers that cannot hold the
 * library's objects. A handle is the address of the player behind it; the event callback gets
 * the same value as its first argument.
 *
 * Threads: every function except player_startup and player_cleanup may be called from any
 * thread. A call keeps its player alive while it runs, so player_destroy on another thread
 * never frees a player under a running call. Callbacks run on the player's command thread:
 * the event callback with the handle's lock held, the packet callback without it. A callback
 * may call the query and setter functions of its own handle, but must not close or destroy it.
 *
 * Unknown handles (never created, destroyed, or from before player_cleanup): player_open
 * answers 2, the value getters 0 (player_getUrl ""), the functions without a result do
 * nothing, every other function answers -1.
 */

#include <stdint.h>

#include "MediaFormat.h"
#include "MtExport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PlayerEventCallback)(void* handle, int type, void* user);
typedef void (*PlayerPacketCallback)(void* handle, const MPacket* packet, void* user);
typedef void (*PlayerFrameCallback)(void* handle, const void* frame, void* user);

SORVAN_API void player_startup(void);
SORVAN_API void player_cleanup(void);

SORVAN_API void* player_create(void* hwnd);
SORVAN_API void player_destroy(void* handle);

SORVAN_API int player_open(void* handle, const char* url, const char* params);
SORVAN_API void player_close(void* handle);
SORVAN_API int player_isOpen(void* handle);
SORVAN_API const char* player_getUrl(void* handle);

SORVAN_API int player_play(void* handle);
SORVAN_API int player_pause(void* handle);
SORVAN_API int player_stop(void* handle);
SORVAN_API int player_getState(void* handle);

/* Writes only codec, width, height, audioCodec, channels and sampleRate of *format. */
SORVAN_API int player_getFormat(void* handle, MFormat* format);
SORVAN_API int player_getDuration(void* handle);
SORVAN_API int player_seekable(void* handle);
SORVAN_API int player_seek(void* handle, int64_t ms);
SORVAN_API int64_t player_getTime(void* handle);

SORVAN_API float player_getVolume(void* handle);
SORVAN_API int player_setVolume(void* handle, float volume);
SORVAN_API int player_isMute(void* handle);
SORVAN_API int player_setMute(void* handle, int mute);
SORVAN_API int player_isFullscreen(void* handle);
SORVAN_API int player_setFullscreen(void* handle, int full);
SORVAN_API int player_setRatio(void* handle, int width, int height);
SORVAN_API int player_getRatio(void* handle, int* width, int* height);
SORVAN_API int player_setVideoWnd(void* handle, void* hwnd);
SORVAN_API int player_setImage(void* handle, const char* path);
SORVAN_API int player_snap(void* handle, const char* path);
SORVAN_API int player_setProp(void* handle, const char* name, const char* value);

/* Records the packets read into a file; player_isRecording reports the encoded recorder only. */
SORVAN_API int player_startRecord(void* handle, const char* path);
SORVAN_API void player_stopRecord(void* handle);
SORVAN_API int player_isRecording(void* handle);

/* A null callback stops that kind of callback. */
SORVAN_API int player_setEventCallback(void* handle, PlayerEventCallback cb, void* user);
SORVAN_API void player_setPacketSink(void* handle, PlayerPacketCallback cb, void* user);
SORVAN_API void player_setFrameSink(void* handle, PlayerFrameCallback cb, void* user);

#ifdef __cplusplus
}
#endif
