#pragma once

// The engine as the player tests use it through its public factory: a suite that starts it
// once, and players that go back to the factory when their owner ends. Used from the test's
// own thread only.

#include <memory>

#include <gtest/gtest.h>

#include "Sorvan.h"

namespace playertest {

// A player made by av::SorvanFactory and destroyed by it.
using PlayerPtr = std::unique_ptr<av::Sorvan, void (*)(av::Sorvan*)>;

// `window`: the host's native window handle, or null for a player without one.
PlayerPtr makePlayer(void* window = nullptr);

// Starts the engine (its log off) once for the suite and cleans it up after the last test.
class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
};

}  // namespace playertest
