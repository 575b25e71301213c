#pragma once

#include "InputPlayer.h"
#include "MtExport.h"
#include "Sorvan.h"

namespace av {

// Start-up, clean-up and player creation of the engine library.
//
// startup runs once before the first player is made, cleanup after the last is destroyed;
// neither may run while other engine calls are in flight. create, destroy and the property
// operations may be called from any thread; application properties have no lock of their own,
// so the host sets them before it creates players (each player copies them when it is made).
class SORVAN_API SorvanFactory {
public:
    SorvanFactory();
    ~SorvanFactory();
    SorvanFactory& operator=(const SorvanFactory&);

    // FFmpeg network layer, SDL, the logger from "SorvanLog.ini" and the application
    // properties from "Sorvan.ini", both beside the program. Without "SorvanLog.ini" every
    // level is logged once, to standard error. FFmpeg's messages go through the engine's log
    // (errors and warnings at their level, information at debug level). A part that fails is
    // logged, not reported: always true.
    static bool startup();
    // FFmpeg network layer and SDL down. Players made later need startup again.
    static void cleanup();

    // A new player on window (an X11 window id as void*, or null). The caller owns it and gives
    // it back to destroy.
    static Sorvan* create(void* window);
    static InputPlayer* createInputPlayer(void* window);
    // Closes and deletes the player; null does nothing.
    static void destroy(Sorvan* player);

    // Application properties ("section.name"; no dot: section "App").
    // getProp: 0xFFFFFFFF for a null buffer or size 0, else 0 (absent names leave "").
    static unsigned getProp(const char* name, char* buffer, unsigned size);
    static bool setProp(const char* name, const char* value);
    static bool existProp(const char* name);

    // Non-empty path: the engine log goes to that file from debug level, FFmpeg logs its debug
    // lines into it as well, and FFmpeg's warnings and errors are also appended to "ffmpeg.log"
    // in the current directory. Null or empty: every
    // log writer is removed.
    static void enableLog(const char* path);
};

}  // namespace av
