#pragma once

#include <cstdint>

#include "MtExport.h"

namespace av {

class Sorvan;

// Implemented by a host to learn what a player does.
// Called on the player's command thread with no lock of the player held. The sink may call the
// same player's operations from inside the call, but must not close or destroy the player.
// It may take a lock of the host's own while other host threads that hold that lock call the
// player's queries and operations; but setEventSink, close and destroy wait for a call in
// flight, so a host thread must not call those while holding a lock the sink waits for.
// Once setEventSink (null or another sink) or destroy has returned, the old sink is never
// called again.
class SORVAN_API MediaEventSink {
public:
    virtual ~MediaEventSink() {}

    // player: the same pointer the factory returned; type: one of av::MediaEventType; value: 0.
    virtual void onMediaEvent(Sorvan* player, int type, int64_t value) = 0;
};

}  // namespace av
