#pragma once

struct _XDisplay;

namespace sdl {

// Holds the X server for one connection while it lives: the server carries out that
// connection's requests only, so no other client (a host destroying its window) changes
// anything meanwhile. Other clients' requests wait, so hold it for one short piece of drawing
// only, and while holding it never wait for another client, nor take Xlib's process-wide lock
// (setting an error handler, opening a display): a thread of the process that is opening a
// display holds that lock until the held server answers it. A null display holds nothing.
//
// Threading: made and ended on the thread that uses the display.
class X11ServerGrab {
public:
    explicit X11ServerGrab(_XDisplay* display);
    // Lets the server go at once (the release is flushed, not left in the output buffer).
    ~X11ServerGrab();

    X11ServerGrab(const X11ServerGrab&) = delete;
    X11ServerGrab& operator=(const X11ServerGrab&) = delete;

private:
    _XDisplay* display_;
};

}  // namespace sdl
