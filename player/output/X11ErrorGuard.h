#pragma once

struct _XDisplay;

// Keeps Xlib from ending the process over errors on host windows the engine adopted.
//
// A host may destroy its window while the engine still draws into it (closing its window
// before the player); Xlib's default handler then ends the process on the BadWindow or
// BadDrawable that follows, and on what follows from those: the graphics contexts, GL drawables
// and images made for the gone window (by a renderer, or by the software renderer's surface
// made anew after a resize) name ids that are not the window. While installed (for the SDL event thread's lifetime) the guard's handler
// - ignores an error on a window that was ever adopted and marks that window lost;
// - ignores any other error on a connection the engine draws into adopted windows on (which
//   of its requests an error belongs to cannot be told apart there), logging each kind of
//   error once; the engine learns of a gone window by asking for it (exists);
// - passes every other error on to the handler it replaced.
//
// Threading: every function may be called from any thread. The handler runs on whichever
// thread Xlib reports the error on; it only touches the guard's own state, under its mutex.

namespace sdl {

class X11ErrorGuard {
public:
    // Installs the handler (counted: the last uninstall takes it out again).
    static void install();
    static void uninstall();

    // Errors on `xid` are from now on the engine's to ignore; clears its lost mark.
    static void adopt(unsigned long xid);
    // Errors on `display` are from now on the engine's to ignore (until the last uninstall):
    // the connection it draws into adopted windows on.
    static void ownConnection(_XDisplay* display);
    // True when an error on `xid` was reported since it was adopted.
    static bool isLost(unsigned long xid);
    // Asks the server on `display` whether the adopted window `xid` still exists; false (and
    // marked lost) when it has gone. Call with the guard installed.
    static bool exists(_XDisplay* display, unsigned long xid);

private:
    X11ErrorGuard() = default;
};

}  // namespace sdl
