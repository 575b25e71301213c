#pragma once

// Snapshots: one decoded video frame saved as a picture file, JPEG through FFmpeg's MJPEG
// encoder and "mjpeg" muxer, or an uncompressed top-down 32-bit BMP written here.
//
// Threading: no state; any thread may call at any time. The frame is only read and stays the
// caller's. Every failure answers false and leaves behind no open file, scaler, codec or
// context, and no empty or partly written picture file.

struct AVFrame;

namespace av {

class Snapshot {
public:
    virtual ~Snapshot() = default;

    // The text after the last '.' of the path, lower-cased ("jpeg" or "jpg") chooses JPEG;
    // anything else, no extension included, chooses BMP. False for a null frame or path, or
    // a frame of width 0; else the writer's answer.
    static bool savePicture(const AVFrame* frame, const char* path);

    // Full-range YUV 4:2:0 JPEG. Frames in any other layout or in limited range (video levels)
    // are converted first, so black stays black and white stays white in picture viewers.
    static bool saveJpeg(const AVFrame* frame, const char* path);

    // BMP with a 54-byte header (little-endian), negative height (rows from the top) and
    // 4 bytes per pixel in the order blue, green, red, alpha. Frames in other layouts are
    // converted to BGRA first; the padding at the end of each line is not written.
    static bool saveBmp(const AVFrame* frame, const char* path);
};

}  // namespace av
