#include "EventManager.h"

#include <SDL.h>

#include "Event.h"
#include "Log.h"
#include "X11ErrorGuard.h"

namespace sdl {

namespace {

// The thread sleeps on its own event, which handed-over work, repaints and the stop set; SDL's
// own events (window, input, events pushed by others) are looked at after at most this long.
// SDL's wait cannot be the sleep: a foreign X11 window gets no wake-up from it, and without a
// window system to wait on SDL polls every millisecond.
constexpr int kWaitSlice_ms = 10;

std::mutex& instanceLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<EventManager>& instance() {
    static std::shared_ptr<EventManager> manager;
    return manager;
}

}  // namespace

EventManager::EventManager() = default;

EventManager::~EventManager() {
    // Not stop() on an ended thread: its wake-up, an SDL_QUIT, would stay in SDL's
    // process-wide queue for whoever reads it next.
    if (isRunning()) stop();
}

std::shared_ptr<EventManager> EventManager::acquire() {
    std::lock_guard<std::mutex> guard(instanceLock());
    std::shared_ptr<EventManager>& manager = instance();
    if (!manager) {
        manager = std::make_shared<EventManager>();
        {
            // Accept work from now on: a task handed over before the loop runs waits for it.
            std::lock_guard<std::mutex> tasks(manager->taskLock_);
            manager->accepting_ = true;
        }
        if (!manager->isRunning() && !manager->start()) {
            CLog::error("EventManager failed to start the SDL event thread.\n");
            std::lock_guard<std::mutex> tasks(manager->taskLock_);
            manager->accepting_ = false;
        }
    }
    return manager;
}

void EventManager::release(std::shared_ptr<EventManager>& ref) {
    ref.reset();
    std::shared_ptr<EventManager> last;
    {
        std::lock_guard<std::mutex> guard(instanceLock());
        std::shared_ptr<EventManager>& manager = instance();
        if (!manager || manager.use_count() > 1) return;
        last.swap(manager);
        if (last->isRunning()) last->stop();
        comn::AutoLock lock(last->lock_);
        last->handlers_.clear();
    }
}

bool EventManager::isActive() {
    std::lock_guard<std::mutex> guard(instanceLock());
    return static_cast<bool>(instance());
}

bool EventManager::addHandler(Uint32 windowId, EventHandler* handler) {
    if (!handler) return false;
    comn::AutoLock lock(lock_);
    return handlers_.emplace(windowId, handler).second;
}

void EventManager::removeHandler(Uint32 windowId) {
    comn::AutoLock lock(lock_);
    handlers_.erase(windowId);
}

bool EventManager::invoke(const std::function<void()>& task) {
    if (isCurrentThread()) {
        task();
        return true;
    }
    auto done = std::make_shared<comn::Event>(true, false);
    {
        std::lock_guard<std::mutex> guard(taskLock_);
        if (!accepting_) return false;
        tasks_.emplace_back([&task, done] {
            task();
            done->set();
        });
    }
    wake();
    done->wait();
    return true;
}

bool EventManager::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(taskLock_);
        if (!accepting_) return false;
        tasks_.push_back(std::move(task));
    }
    wake();
    return true;
}

bool EventManager::isWindowRouted(Uint32 type) {
    switch (type) {
    case SDL_WINDOWEVENT:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return true;
    default:
        return type >= SDL_USEREVENT && type <= 0xFFFF;
    }
}

bool EventManager::startup() {
    // A host window destroyed under the engine must not end the process through Xlib.
    X11ErrorGuard::install();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL's software renderer shows its pictures with X11's own image transfer rather than
    // through a GL texture: a GL driver drawing into a host's window needs the X server held
    // while it draws (see SdlVideoWindow), X11's transfer only fails with an error when the
    // window has gone.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        videoInitialised_ = true;
    } else {
        CLog::error("EventManager SDL video init failed. %s\n", SDL_GetError());
    }
    return true;
}

int EventManager::run() {
    while (!getExitFlag()) {
        runTasks();
        SDL_Event ev;
        while (!getExitFlag() && SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                deliverAll(ev);
            } else {
                dispatch(ev);
            }
        }
        wake_.wait(kWaitSlice_ms);
    }
    return 0;
}

void EventManager::cleanup() {
    // Work handed over while the loop was ending still runs here, on the event thread, so no
    // caller of invoke() is left waiting.
    {
        std::lock_guard<std::mutex> guard(taskLock_);
        accepting_ = false;
    }
    runTasks();
    if (videoInitialised_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        videoInitialised_ = false;
    }
    // SDL keeps per-thread data (its error text) that it frees only for threads it made itself.
    SDL_TLSCleanup();
    X11ErrorGuard::uninstall();
}

void EventManager::doStop() {
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    pushEvent(quit);
}

void EventManager::pushEvent(SDL_Event& ev) {
    SDL_PushEvent(&ev);
    wake_.set();
}

void EventManager::dispatch(const SDL_Event& ev) {
    if (ev.type == kDroppedEvent) return;
    if (isWindowRouted(ev.type)) {
        deliverTo(ev.window.windowID, ev);
    } else {
        deliverAll(ev);
    }
}

void EventManager::deliverTo(Uint32 windowId, const SDL_Event& ev) {
    comn::AutoLock lock(lock_);
    auto it = handlers_.find(windowId);
    if (it != handlers_.end()) {
        it->second->onEvent(ev);
        return;
    }
    for (auto& entry : handlers_) entry.second->onEvent(ev);
}

void EventManager::deliverAll(const SDL_Event& ev) {
    comn::AutoLock lock(lock_);
    for (auto& entry : handlers_) entry.second->onEvent(ev);
}

void EventManager::runTasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> guard(taskLock_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void EventManager::wake() {
    wake_.set();
}

}  // namespace sdl
