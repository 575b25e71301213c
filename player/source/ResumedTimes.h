#pragma once

#include <cstdint>

namespace av {

// Keeps a live stream's times growing across a resume at which the origin starts its clock
// again: after an RTSP server's PLAY, FFmpeg bases the times anew on the range of the answer,
// which lies seconds before the times read until the pause.
//
// The first packet with a time after a resume tells: when its time lies before the latest time
// read, every time from then on is moved by one offset (all streams alike, so they stay in
// step), so that the stream goes on from the latest time by the real time that passed between
// the last read before the resume and the first after it. Times that go on by themselves are left as they come.
//
// Times in microseconds; a missing time is `kNoTime` (FFmpeg's AV_NOPTS_VALUE) and stays so.
// Time is an argument. One thread (the source's reader) uses an instance.
class ResumedTimes {
public:
    static constexpr int64_t kNoTime = INT64_MIN;

    // The origin was asked to send again.
    void resumed() { checkNext_ = true; }
    // Moves a packet's presentation and decoding times (either may be kNoTime); now_us: when
    // it was read, on a monotonic clock.
    void place(int64_t& pts, int64_t& dts, int64_t now_us);
    // A new media: no offset, nothing read.
    void reset();

    int64_t offset_us() const { return offset_us_; }

private:
    bool checkNext_ = false;
    int64_t offset_us_ = 0;
    int64_t latest_us_ = kNoTime;  // the latest time read, moved
    int64_t latestRead_us_ = 0;    // when the last packet with a time was read
};

}  // namespace av
