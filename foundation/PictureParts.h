#pragma once

// A picture coded in several slices may reach a writer in several packets: a camera that repeats
// its parameter sets before each slice of a key picture has FFmpeg's parser cut the picture at
// each of them, and every part carries the picture's time. A file must hold each picture as one
// sample, since a reader decodes each sample as a picture of its own: parts written apart decode
// as partial pictures sharing one time, whatever decoding times they are given. So a writer
// joins a picture's parts before it times the picture, without the parameter sets repeated
// within it (a reader's parser would cut the picture there again), and drops a part whose
// picture began before the writer saw it (a file cannot start with half a picture).
//
// Only H.264 and H.265 say where a picture begins (the first slice of a picture says so in its
// header); packets of other codecs and packets without a slice always begin a picture.
//
// Pure and single-threaded.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace av {

// What one NAL unit (header first, no start code) of codec says of its picture: 1 it is a slice
// that begins a picture, 0 a slice that continues one, -1 no slice (or too short to tell).
int slicePosition(int codec, const uint8_t* unit, size_t size);

// Whether a video packet continues the picture of the packet before it: its first slice is not
// the first slice of a picture. codec: an AV_CODEC_ID_*; data: Annex B, or NAL units behind
// 4-byte lengths. kept, when given and the packet continues a picture: where the part to join
// begins, its first slice (the parameter sets repeated before it would end the picture for a
// reader: they may only come before a picture's first slice).
bool continuesPicture(int codec, const uint8_t* data, size_t size, size_t* kept = nullptr);

// A picture's times and flags, as its parts give them: the first part's times and length; a
// time the first part lacks (AV_NOPTS_VALUE) comes from the next part that has one.
struct PictureTimes {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    int flags = 0;  // of every part, ORed

    // A later part of the picture.
    void join(int64_t partPts, int64_t partDts, int partFlags);
};

// Joins the parts of each picture, one packet late: a picture is complete once a packet that
// begins the next one comes, or at flush.
class PictureJoiner {
public:
    struct Picture : PictureTimes {
        std::vector<uint8_t> data;
    };

    // Whether packets of this codec can come in parts; the others need no joiner.
    static bool joins(int codec);

    // Takes the next video packet, of the codec given (AV_CODEC_ID_*). true when it completed
    // the picture held so far, which complete() then gives; a part of a picture not held is
    // dropped.
    bool add(int codec, const uint8_t* data, size_t size, int64_t pts, int64_t dts, int64_t duration, int flags);
    // Completes the picture held, if any (true).
    bool flush();
    // Forgets the picture held.
    void clear() { holding_ = false; }
    bool holding() const { return holding_; }

    const Picture& complete() const { return complete_; }

private:
    bool holding_ = false;
    Picture held_;
    Picture complete_;
};

}  // namespace av
