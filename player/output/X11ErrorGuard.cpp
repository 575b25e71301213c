#include "X11ErrorGuard.h"

#include <mutex>
#include <set>

#include <X11/Xlib.h>

#include "Log.h"

namespace sdl {

namespace {

struct GuardState {
    std::mutex mutex;
    int installs = 0;
    XErrorHandler previous = nullptr;
    std::set<unsigned long> adopted;  // never shrinks: a late error on a dropped window is ours
    std::set<unsigned long> lost;
};

// Never destroyed: Xlib may report an error while the process exits.
GuardState& state() {
    static GuardState* instance = new GuardState();
    return *instance;
}

int handleXError(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        GuardState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.adopted.count(event->resourceid) != 0) {
            const bool first = s.lost.insert(event->resourceid).second;
            if (first) {
                CLog::warning("X11 error %d (request %d) on host window %lx: the window is gone.\n",
                              static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                              event->resourceid);
            }
            return 0;
        }
        previous = s.previous;
    }
    return previous ? previous(display, event) : 0;
}

}  // namespace

void X11ErrorGuard::install() {
    GuardState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.installs++ > 0) {
            return;
        }
    }
    // Xlib's own lock is never taken with the guard's mutex held: the handler takes them the
    // other way round.
    XErrorHandler previous = XSetErrorHandler(&handleXError);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.previous = previous;
}

void X11ErrorGuard::uninstall() {
    GuardState& s = state();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.installs == 0 || --s.installs > 0) {
            return;
        }
        previous = s.previous;
    }
    // Put back what was there before, unless someone has installed a handler over this one
    // (which then still passes errors on through it).
    XErrorHandler current = XSetErrorHandler(previous);
    if (current != &handleXError) {
        XSetErrorHandler(current);
    }
}

void X11ErrorGuard::adopt(unsigned long xid) {
    GuardState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.adopted.insert(xid);
    s.lost.erase(xid);
}

bool X11ErrorGuard::isLost(unsigned long xid) {
    GuardState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lost.count(xid) != 0;
}

}  // namespace sdl
