/*
 * Keeps the stack size in an atomic; zero is accepted, a negative size leaves the old value.
 */
#include "StoreSettings.h"

#include <atomic>

namespace av {
namespace storeSettings {

namespace {
std::atomic<int> g_stackSize{kDefaultStackSize};
}

int stackSize()
{
    return g_stackSize.load();
}

void setStackSize(int bytes)
{
    if (bytes >= 0)
        g_stackSize.store(bytes);
}

}  // namespace storeSettings
}  // namespace av
