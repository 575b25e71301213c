#pragma once

// Process-wide settings of the store library, shared by every store object in the process.
// Plain values set by the host while configuring; each is read and written atomically, and a
// thread object takes the value current when it is constructed.

namespace av {
namespace storeSettings {

// Stack of every store thread (channel workers, directory watch, record clearing, merges).
constexpr int kDefaultStackSize = 0x100000;

int stackSize();
// A negative value is ignored.
void setStackSize(int bytes);

}  // namespace storeSettings
}  // namespace av
