#pragma once

/*
 * The flat player interface: players behind opaque handles, for callers that cannot hold the
 * library's objects. A handle is the address of the player behind it; the event callback gets
 * the same value as its first argument.
 *
 * Threads: every function except player_startup and player_cleanup may be called from any
 * thread; those two must not run while any other player_ call runs. A call keeps its player
 * alive while it runs, so player_destroy on another thread never frees a player under a
 * running call: the player is closed and freed when the last such call returns. Callbacks run
 * on the player's command thread with no lock of the player held, the event callback with the
 * handle's callback lock held (player_setEventCallback waits for it). A callback may call the
 * query and setter functions of its own handle, but must not open, close or destroy it. A
 * callback may take a lock of the host's own while another host thread holding it calls this
 * interface, except player_setEventCallback, player_close and player_destroy: those wait for
 * a callback in flight, so they must not be called holding a lock a callback waits for.
 *
 * Results: a known handle answers the player's own result (0 success, 22 invalid argument, 14
 * not open; see Sorvan.h), yes/no queries 1 or 0. An unknown handle (never created, destroyed,
 * or from before player_cleanup) changes nothing and answers the value given on each function.
 */

#include <stdint.h>

#include "MediaFormat.h"
#include "MtExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* type: a media event code, 256 .. 270 (MediaEvent.h); the event's value is not passed on. */
typedef void (*PlayerEventCallback)(void* handle, int type, void* user);
/* Every packet the player reads; the record and its bytes are valid only during the call. */
typedef void (*PlayerPacketCallback)(void* handle, const MPacket* packet, void* user);
typedef void (*PlayerFrameCallback)(void* handle, const void* frame, void* user);

/* Creates the handle table and starts the engine; nothing when already started. */
SORVAN_API void player_startup(void);
/* Destroys every handle, then cleans the engine up. */
SORVAN_API void player_cleanup(void);

/* A new player on an X11 window id (null: a window of the engine's own); starts the library
 * when player_startup has not run. */
SORVAN_API void* player_create(void* hwnd);
/* Forgets the handle and stops its callbacks: none runs once this returns, so the player's
 * closing events are not reported. The player is closed and freed here, or by the last call on
 * another thread that still uses it. Unknown: nothing. */
SORVAN_API void player_destroy(void* handle);

/* The player's result; unknown: 2. */
SORVAN_API int player_open(void* handle, const char* url, const char* params);
SORVAN_API void player_close(void* handle);
/* 1 or 0; unknown: -1. */
SORVAN_API int player_isOpen(void* handle);
/* Owned by the player; valid until its url changes or the handle is destroyed. Unknown: "". */
SORVAN_API const char* player_getUrl(void* handle);

/* The player's result; unknown: -1. */
SORVAN_API int player_play(void* handle);
SORVAN_API int player_pause(void* handle);
/* 0; unknown: -1. */
SORVAN_API int player_stop(void* handle);
/* 0 stopped, 1 paused, 2 playing; unknown: -1. */
SORVAN_API int player_getState(void* handle);

/* Writes only codec, width, height, audioCodec, channels and sampleRate of *format and
 * answers 0; -1 for a null format or an unknown handle. */
SORVAN_API int player_getFormat(void* handle, MFormat* format);
/* Milliseconds; unknown: 0. */
SORVAN_API int player_getDuration(void* handle);
/* 1 or 0; unknown: -1. */
SORVAN_API int player_seekable(void* handle);
/* The player's result; unknown: -1. */
SORVAN_API int player_seek(void* handle, int64_t ms);
/* Milliseconds; unknown: 0. */
SORVAN_API int64_t player_getTime(void* handle);

/* 0 .. 1; unknown: 0. */
SORVAN_API float player_getVolume(void* handle);
/* The setters below answer -1 for an unknown handle; mute and full above 0 mean on. The
 * queries answer 1 or 0, and -1 for an unknown handle. */
SORVAN_API int player_setVolume(void* handle, float volume);
SORVAN_API int player_isMute(void* handle);
SORVAN_API int player_setMute(void* handle, int mute);
SORVAN_API int player_isFullscreen(void* handle);
SORVAN_API int player_setFullscreen(void* handle, int full);
SORVAN_API int player_setRatio(void* handle, int width, int height);
/* 0; -1 for a null pointer or an unknown handle. */
SORVAN_API int player_getRatio(void* handle, int* width, int* height);
/* 0; unknown: -1. Also hands a window again after the host destroyed the one the player drew
   into (the player plays on meanwhile, drawing nothing). */
SORVAN_API int player_setVideoWnd(void* handle, void* hwnd);
/* The player's result; unknown: -1. */
SORVAN_API int player_setImage(void* handle, const char* path);
SORVAN_API int player_snap(void* handle, const char* path);
/* 1 set, 0 for a null name or value; unknown: -1. */
SORVAN_API int player_setProp(void* handle, const char* name, const char* value);

/* Records the packets read into a file (unknown: -1); player_isRecording reports the encoded
 * recorder only (1 or 0; unknown: -1). */
SORVAN_API int player_startRecord(void* handle, const char* path);
SORVAN_API void player_stopRecord(void* handle);
SORVAN_API int player_isRecording(void* handle);

/* A null callback stops that kind of callback; a replacement takes effect, as a pair with its
 * user pointer, from the next call. player_setEventCallback: 0; unknown: -1. The frame
 * callback is never called: no player operation delivers frames. */
SORVAN_API int player_setEventCallback(void* handle, PlayerEventCallback cb, void* user);
SORVAN_API void player_setPacketSink(void* handle, PlayerPacketCallback cb, void* user);
SORVAN_API void player_setFrameSink(void* handle, PlayerFrameCallback cb, void* user);

#ifdef __cplusplus
}
#endif
