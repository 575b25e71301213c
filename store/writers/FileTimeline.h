#pragma once

// The time line of one file of the FFmpeg writer: where each packet's timestamps go in the
// file, given the times the source stamped on it.
//
// Origin. The file's time 0 is its first picture (the first audio frame of an audio-only
// file): its decoding time, or its presentation time when the decoding times are derived ones
// that run ahead of the pictures. Audio that arrives after that picture but belongs before it
// (muxers and cameras send audio up to a few hundred milliseconds behind the video it goes
// with, so this happens at every file's start) is kept ahead of time 0, as far as
// kLateAudio_us; the muxer then starts the file at the earliest time it holds, both streams in
// step. Audio older than that is refused, and so is audio before the file's first picture.
//
// Restarted clocks. Video decoding times only grow: one that does not is on a clock the source
// started again (the decoding-time rule has told a reordered picture from a restart already).
// Audio times that jump back, and times of either stream further ahead than kMaxGap_us, are
// too. From there the stream goes on one frame after its last. The other stream, on the same
// new clock, takes the same move when its own times jump to near the moved stream's; until
// then its late packets of the old clock keep their old place. So both streams stay in step on
// the new clock and neither refuses a packet. A gap shorter than kMaxGap_us is kept: a camera
// that sends only on motion pauses for minutes or hours.
//
// Transcoded audio. The encoder counts samples from its open; its packets are placed from the
// file time of the first frame that went in, less the encoder's priming.
//
// Pure: no lock, no clock, one writer's thread (or lock) owns it. Microseconds throughout;
// arithmetic on outside times saturates.

#include <cstdint>

#include "TimestampJump.h"

namespace av {

class FileTimeline {
public:
    // Audio this far before the file's first picture still belongs to the file; further back
    // the step is a jump anyway.
    static constexpr int64_t kLateAudio_us = util::TimestampJump::kLimit_us;
    // Further ahead than this, a time belongs to a new clock rather than to a paused source: an
    // MP4 sample's duration (32 bits at 90 kHz) cannot span much more, while a camera that
    // sends only on motion may well pause for hours.
    static constexpr int64_t kMaxGap_us = int64_t(12) * 3600 * 1000000;
    // A frame's length until a stream shows its own: 25 a second.
    static constexpr int64_t kDefaultStep_us = 40000;

    struct Video {
        int64_t pts = 0;  // file times
        int64_t dts = 0;
        int64_t duration = 0;  // the frame's length, as the stream's steps tell it
    };

    // A new file; hasVideo: audio waits for its first picture.
    void startFile(bool hasVideo);

    // A picture with its decoding time; derived: that time was made from presentation times
    // and runs ahead of the picture.
    Video placeVideo(int64_t pts, int64_t dts, bool derived);
    // The file time of an audio frame; false when the file cannot take it (before the file's
    // first picture, or older than its start by more than kLateAudio_us).
    bool placeAudio(int64_t pts, int64_t& out);
    // The length of the latest audio frame, as the stream's steps tell it.
    int64_t audioStep() const { return m_audio.step; }
    bool audioPlaced() const { return m_audioPlaced; }
    // The file time of a transcoder packet stamped encoder_us, from the first frame placed.
    int64_t placeTranscoded(int64_t encoder_us, int64_t priming_us) const;

    // Whole seconds between the first and the latest picture (0 before the first).
    int64_t duration_s() const;

private:
    struct Stream {
        bool started = false;
        int64_t offset = 0;  // file time = source time + offset
        int generation = 0;  // of the clock the offset belongs to
        int64_t lastIn = 0;  // source time of the latest packet
        int64_t lastOut = 0;  // its file time
        int64_t step = kDefaultStep_us;
    };

    void join(Stream& stream, int64_t ts);
    // ts of `stream` came on a restarted clock.
    void followNewClock(Stream& stream, const Stream& other, int64_t ts);
    // Learns the step from the stream's previous packet and takes ts as its latest.
    void advance(Stream& stream, int64_t ts, int64_t out);

    bool m_hasVideo = false;
    bool m_originSet = false;
    int64_t m_newestOffset = 0;  // of the newest clock
    int m_generation = 0;
    Stream m_video;
    Stream m_audio;
    int64_t m_firstVideoPts = 0;  // file times
    int64_t m_lastVideoPts = 0;
    bool m_audioPlaced = false;
    int64_t m_firstAudio = 0;  // file time of the first audio frame
};

}  // namespace av
