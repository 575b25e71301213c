#pragma once

#include <cstdint>

#include "MtExport.h"

namespace av {

class Sorvan;

// Implemented by a host to learn what a player does.
// Called on the player's command thread with the player's state lock held: the sink may call
// the same player's operations from inside the call (the lock is re-entrant), but must not wait
// for another thread that calls into the player, and must not close or destroy the player.
class SORVAN_API MediaEventSink {
public:
    virtual ~MediaEventSink() {}

    // player: the same pointer the factory returned; type: one of av::MediaEventType; value: 0.
    virtual void onMediaEvent(Sorvan* player, int type, int64_t value) = 0;
};

}  // namespace av
