#pragma once

// The four engine entry points the main window uses, so that tests can hand it a fake player.
// Called on the user-interface thread only.

#include <functional>

#include "Sorvan.h"

namespace pellix {

struct EngineHooks {
    std::function<bool()> startup;
    std::function<av::Sorvan*(void* window)> create;
    std::function<void(av::Sorvan* player)> destroy;
    std::function<void()> cleanup;
};

// The engine library itself (av::SorvanFactory).
EngineHooks sorvanEngine();

}  // namespace pellix
