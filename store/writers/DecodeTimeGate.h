#pragma once

// Decoding times for video that reaches a writer with presentation times only (a host's
// MPacket, Annex B given to a channel). Without B-frames a picture's decoding time is its
// presentation time, and the file is written exactly so. With B-frames presentation times
// arrive reordered, and from the start of the file the decoding times come from a
// DecodeTimeline: one frame per packet, never past the picture, starting a little early.
//
// Which of the two a stream is shows only once its presentation times go back, and decoding
// times cannot make room for reordered pictures after the file has begun with decoding time =
// presentation time. So the first packets of each file (video and the audio between them, in
// the order given) are held until PictureOrder has judged the stream (a picture went back, or
// kProbePackets came in order); then they go to the writer, and every later packet passes at
// once. In a stream judged in order a picture that goes back later belongs to a restarted
// clock: it is written as given, and the writer's timeline moves the new clock on.
//
// Threading: none; the writer that owns the gate serialises its calls.

#include <cstdint>
#include <vector>

#include "DecodeTimeline.h"

namespace av {

class DecodeTimeGate {
public:
    // Where packets go once their decoding time is settled; data is valid during the call only.
    class Output {
    public:
        virtual ~Output() = default;
        virtual bool writeTimedVideo(const uint8_t* data, int size, int64_t pts, int64_t dts, int flags) = 0;
        virtual bool writeTimedAudio(const uint8_t* data, int size, int64_t pts, int flags) = 0;
    };

    // Video packets held at most at the start of a file.
    static constexpr int kProbePackets = PictureOrder::kProbePictures;

    // ticksPerSecond: the clock of the presentation times; frameRate: the format's (0 when not
    // known). Neither is owned: output must outlive the gate.
    DecodeTimeGate(Output& output, int64_t ticksPerSecond, int frameRate);

    // The clock of the next file's timestamps; takes effect at startFile.
    void setClock(int64_t ticksPerSecond, int frameRate);
    // A new file begins: its first packets are held again. Anything still held must have been
    // flushed into the previous file.
    void startFile();

    // One video packet. Answers the output's answer when the packet went out now, true when it
    // is held.
    bool video(const uint8_t* data, int size, int64_t pts, int flags);
    // One audio packet: held behind held video, so the file keeps the order given.
    bool audio(const uint8_t* data, int size, int64_t pts, int flags);
    // Writes what is held, before the file ends.
    void flush();

    bool holding() const { return !m_held.empty(); }
    // Whether the file's decoding times are derived (its presentation times went back).
    bool deriving() const { return m_mode == Mode::Reordered; }

private:
    enum class Mode {
        Probing,    // holding the file's first packets: not known yet
        InOrder,    // decoding time = presentation time
        Reordered,  // decoding times from the timeline
    };

    struct Held {
        bool video;
        std::vector<uint8_t> data;
        int64_t pts;
        int flags;
    };

    bool hold(bool video, const uint8_t* data, int size, int64_t pts, int flags);
    // Sends the held packets (in the mode now decided); the answer of the last video one.
    bool release();
    bool send(const uint8_t* data, int size, int64_t pts, int flags);
    int64_t frameFallback() const;

    Output& m_output;
    int64_t m_ticksPerSecond;
    int m_frameRate;
    Mode m_mode = Mode::Probing;
    DecodeTimeline m_timeline;
    std::vector<Held> m_held;
    int m_heldVideo = 0;
    PictureOrder m_order;       // of the file's pictures, as they come
};

}  // namespace av
