#include "X11ErrorGuard.h"

#include <mutex>
#include <set>
#include <utility>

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
    std::set<Display*> connections;  // the engine's own
    // Each request that failed on a window is logged once: the first shows how the engine
    // learnt of the loss, a later one what was still sent to the gone window.
    std::set<std::pair<unsigned long, int>> reported;
    // Each kind of error on the engine's connections (error code, request code) is logged once.
    std::set<std::pair<int, int>> reportedOnConnection;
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
            s.lost.insert(event->resourceid);
            if (s.reported.emplace(event->resourceid, static_cast<int>(event->request_code)).second) {
                CLog::debug("X11 error %d (request %d) on host window %lx: the window is gone.\n",
                            static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                            event->resourceid);
            }
            return 0;
        }
        if (s.connections.count(display) != 0) {
            const int error = event->error_code;
            const int request = event->request_code;
            if (s.reportedOnConnection.emplace(error, request).second) {
                CLog::debug("X11 error %d (request %d.%d) on %lx ignored: the engine's connection.\n", error,
                            request, static_cast<int>(event->minor_code), event->resourceid);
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
        // The connections close with the video subsystem; a later one may reuse the address.
        s.connections.clear();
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
    for (auto it = s.reported.lower_bound({xid, 0}); it != s.reported.end() && it->first == xid;) {
        it = s.reported.erase(it);
    }
}

void X11ErrorGuard::ownConnection(_XDisplay* display) {
    GuardState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.connections.insert(display);
}

bool X11ErrorGuard::isLost(unsigned long xid) {
    GuardState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lost.count(xid) != 0;
}

bool X11ErrorGuard::exists(_XDisplay* display, unsigned long xid) {
    if (isLost(xid)) return false;
    XWindowAttributes attributes;
    // Answered in one round trip; the BadWindow of a gone window comes back through the handler
    // (which marks it lost) before the call returns.
    const Status status = XGetWindowAttributes(display, static_cast<Window>(xid), &attributes);
    return status != 0 && !isLost(xid);
}

}  // namespace sdl
