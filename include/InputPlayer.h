#pragma once

#include "MediaFormat.h"
#include "MtExport.h"
#include "Sorvan.h"

namespace av {

// A player that plays packets the host pushes instead of an address. Same threads as
// av::Sorvan; inputPacket and endInput may be called from any one host thread.
class SORVAN_API InputPlayer : public Sorvan {
public:
    // Closes an open player, then opens pushed media of this format. 0, 22 for null.
    virtual int openInput(const MFormat* format) = 0;
    // Copies the packet into the queue the player reads. 0; 14 when no pushed input is open;
    // 22 for a packet the input refuses.
    virtual int inputPacket(const MPacket* packet) = 0;
    virtual void reservedInput() = 0;
    // Drops what is still queued.
    virtual void endInput() = 0;
};

}  // namespace av
