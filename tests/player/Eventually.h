#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace rendertest {

// Waits for a condition that another thread makes true. The limit is generous: it only ends a
// test that would otherwise hang, on however loaded a machine.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace rendertest
