/*
 * Ties the suite's set-up and its players to SorvanFactory: the deleter stored in PlayerPtr passes
 * each player to destroy.
 */
#include "PlayerTest.h"

#include "SorvanFactory.h"

namespace playertest {

PlayerPtr makePlayer(void* window) { return PlayerPtr(av::SorvanFactory::create(window), &av::SorvanFactory::destroy); }

void EngineSuite::SetUpTestSuite() {
    av::SorvanFactory::startup();
    av::SorvanFactory::enableLog("");
}

void EngineSuite::TearDownTestSuite() { av::SorvanFactory::cleanup(); }

}  // namespace playertest
