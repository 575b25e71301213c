#pragma once

#include <cstdint>

#include "TimePoint.h"
#include "TimestampJump.h"

namespace av {

// How long the read loop holds a packet of a non-live source back so that packets leave at the
// pace of their timestamps, scaled by the playback speed.
//
// Each stream keeps one anchor (a TimePoint): clock is the moment, on the speed-scaled clock,
// at which the previous packet of that stream was due; pts that packet's time stamp.
// A new packet is due dpts after the previous one; the reader may run up to 2.5 packet
// intervals (divided by the speed) ahead of that schedule, so the decoders always have a few
// packets in hand. A timestamp jump (TimestampJump) either way re-anchors the stream with its next
// packet; a smaller step back (a B-frame of a stream whose decoding times equal its
// presentation times) goes at once and keeps the anchor, so such a stream is still paced by
// a time that never goes back. Pure: the clock reading is an argument.
class PacingPolicy {
public:
    // How far ahead of the schedule the reader may run, in packet intervals (5/2).
    static constexpr int kLeadNum = 5;
    static constexpr int kLeadDen = 2;

    // Milliseconds to wait before handing on a packet stamped pts_us (the player passes the
    // decoding time where the packet has one, as it grows with every packet), given the
    // stream's anchor (updated in place), a reading of the relative clock now_us and the speed
    // scaleNum/scaleDen. 0 when the packet goes at once. A packet without a timestamp
    // (AV_NOPTS_VALUE) goes at once and leaves the anchor as it is.
    static int delayMs(TimePoint& anchor, int64_t pts_us, int64_t now_us, int scaleNum, int scaleDen);

    // The relative clock on the speed-scaled time line.
    static int64_t scaledClock(int64_t now_us, int scaleNum, int scaleDen);
};

}  // namespace av
