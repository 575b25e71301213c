#pragma once

#include <SDL_events.h>

namespace sdl {

// Receives the SDL events routed to one window. Called on the SDL event thread only.
class EventHandler {
public:
    virtual ~EventHandler() = default;

    virtual void onEvent(const SDL_Event& ev) = 0;
};

}  // namespace sdl
