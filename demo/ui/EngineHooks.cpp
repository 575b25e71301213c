/*
 * Fills the hooks with thin lambdas that forward to the static SorvanFactory functions; they
 * capture nothing, so copies of the hooks are interchangeable.
 */
#include "EngineHooks.h"

#include "SorvanFactory.h"

namespace pellix {

EngineHooks sorvanEngine() {
    EngineHooks hooks;
    hooks.startup = [] { return av::SorvanFactory::startup(); };
    hooks.create = [](void* window) { return av::SorvanFactory::create(window); };
    hooks.destroy = [](av::Sorvan* player) { av::SorvanFactory::destroy(player); };
    hooks.cleanup = [] { av::SorvanFactory::cleanup(); };
    return hooks;
}

}  // namespace pellix
