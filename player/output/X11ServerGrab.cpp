/*
 * Grabs the X server on construction, then releases it and flushes on destruction.
 */
#include "X11ServerGrab.h"

#include <X11/Xlib.h>

namespace sdl {

X11ServerGrab::X11ServerGrab(_XDisplay* display) : display_(display) {
    if (display_) XGrabServer(display_);
}

X11ServerGrab::~X11ServerGrab() {
    if (!display_) return;
    XUngrabServer(display_);
    XFlush(display_);
}

}  // namespace sdl
