#pragma once

#include "MediaFormat.h"
#include "MtExport.h"

namespace av {

// Implemented by a host that wants every compressed packet a player reads.
// Called on the player's command thread with no lock of the player held (same rules as
// av::MediaEventSink, with setPacketSink in place of setEventSink). Records and the bytes
// behind them are valid only during the call.
class SORVAN_API MediaPacketSink {
public:
    virtual ~MediaPacketSink() {}

    // The format of the media just opened.
    virtual void onMediaFormat(const MFormat* format) = 0;
    virtual void onMediaPacket(const MPacket* packet) = 0;
    virtual void onMediaEnd() = 0;
};

}  // namespace av
