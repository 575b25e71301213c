#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <SDL_events.h>

#include "CriticalSection.h"
#include "Event.h"
#include "EventHandler.h"
#include "Thread.h"

namespace sdl {

// The one process-wide SDL event thread. It waits for SDL events and routes each to the window
// it belongs to; every SDL video call of the engine (windows, renderers, textures) runs on it,
// since the OpenGL renderer's context cannot move between threads. Other threads hand such work
// over with invoke() (waited for) or post() (not waited for); neither may be called while the
// caller holds a lock that a handler takes.
//
// The thread starts with the first acquire() in the process and stops when the last holder
// releases it; a later acquire() starts a new one. It initialises SDL's video subsystem for its
// own lifetime (SDL counts the initialisations), with SDL's signal handlers off, and keeps the
// X11 error guard (X11ErrorGuard) installed for as long.
//
// Handlers are called on the event thread with lock_ held; removeHandler takes the same lock, so
// once it returns no call for that window runs or can start.
class EventManager : public comn::Thread {
public:
    // Repaint request of a window: a user event whose window id field names the window.
    static constexpr Uint32 kRepaintEvent = 0x8001;
    // Reserved user event that nobody receives.
    static constexpr Uint32 kDroppedEvent = 0xFFFD;

    EventManager();
    ~EventManager() override;

    // The process-wide manager, created and started when there is none.
    static std::shared_ptr<EventManager> acquire();
    // Empties ref; when nobody else holds the manager, stops its thread and forgets it.
    static void release(std::shared_ptr<EventManager>& ref);
    // Whether a process-wide manager exists.
    static bool isActive();

    // False for a null handler or an id already registered (the first registration stays).
    bool addHandler(Uint32 windowId, EventHandler* handler);
    void removeHandler(Uint32 windowId);

    // Runs task on the event thread and returns when it has run (at once, inline, when called on
    // the event thread). False, without running it, when the thread does not run.
    bool invoke(const std::function<void()>& task);
    // Queues task for the event thread. False when the thread does not run.
    bool post(std::function<void()> task);
    // Queues an SDL event and wakes the thread for it at once.
    void pushEvent(SDL_Event& ev);

protected:
    bool startup() override;
    int run() override;
    void cleanup() override;
    void doStop() override;

private:
    // Whether an event goes to its own window's handler rather than to every handler.
    static bool isWindowRouted(Uint32 type);
    void dispatch(const SDL_Event& ev);
    void deliverTo(Uint32 windowId, const SDL_Event& ev);
    void deliverAll(const SDL_Event& ev);
    void runTasks();
    void wake();

    comn::CriticalSection lock_;
    std::map<Uint32, EventHandler*> handlers_;  // not owned; guarded by lock_

    std::mutex taskLock_;
    std::deque<std::function<void()>> tasks_;   // guarded by taskLock_
    bool accepting_ = false;                    // guarded by taskLock_
    bool videoInitialised_ = false;             // event thread only
    comn::Event wake_{false, false};            // work, a pushed event or the stop is waiting
};

}  // namespace sdl
