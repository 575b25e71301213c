#pragma once

#include <cstdint>

namespace av {

// Keeps a live stream's times growing across a resume at which the origin starts its clock
// again: after an RTSP server's PLAY, FFmpeg bases the times anew on the range of the answer,
// which may lie seconds before the times read until the pause.
//
// A resume arms a check of each stream: a packet whose time is not above the latest time of its
// stream shows the restart, and from then on every time is moved by one offset (all streams
// alike, so they stay in step) so that this packet comes one packet interval after the latest
// time. The check ends when the stream rises again after a restart, or after kResumeWindow
// packets that went on by themselves.
// Decoding times decide, since they never go back within a stream; presentation times only
// where a packet has no decoding time. A packet with the time of the packet before it is a part
// of that packet's picture (PictureParts.h): it keeps the time its picture was given.
//
// Times in microseconds; a missing time is `kNoTime` (FFmpeg's AV_NOPTS_VALUE) and stays so.
// Streams are the media indexes 0 (video) and 1 (audio); other packets are only moved. One
// thread (the source's reader) uses an instance.
class ResumedTimes {
public:
    static constexpr int64_t kNoTime = INT64_MIN;
    // How many packets of a stream may go on from the old times after a resume before the
    // restart: FFmpeg's parser hands out the picture it held back from before the pause first.
    static constexpr int kResumeWindow = 3;

    // The origin was asked to send again.
    void resumed();
    // Moves a packet's presentation and decoding times (either may be kNoTime).
    void place(int stream, int64_t& pts, int64_t& dts);
    // A new media: no offset, nothing read.
    void reset();

    int64_t offset_us() const { return offset_us_; }

private:
    static constexpr int kStreams = 2;

    int64_t offset_us_ = 0;
    // Per stream: the latest time handed out (moved), the last step forward, how many packets
    // that go on may still come before the restart (0: no check), and whether it restarted.
    int64_t latest_us_[kStreams] = {kNoTime, kNoTime};
    int64_t lastIn_us_[kStreams] = {kNoTime, kNoTime};  // the latest time as it came
    int64_t step_us_[kStreams] = {0, 0};
    int window_[kStreams] = {0, 0};
    bool restarted_[kStreams] = {false, false};
};

}  // namespace av
