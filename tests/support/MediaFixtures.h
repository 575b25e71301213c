#pragma once

// Media fixtures for every test suite: short, deterministic clips and packets generated with
// FFmpeg's own encoders at test time, so no media file is ever checked in or downloaded.
// Everything here runs on the calling thread and keeps no global state.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ClipSpec {
    int width = 320;
    int height = 240;
    int fps = 25;
    int gop = 25;            // frames between key frames
    bool bframes = false;    // two B-frames between references when set
    double seconds = 2.0;
    bool video = true;
    bool audio = true;
    enum class Audio { Aac, Alaw } audioCodec = Audio::Aac;
    int sampleRate = 44100;
    int channels = 2;
    bool dataStream = false; // a third stream (subtitles or data, as the container allows)
    // The video encoder. All but H.264 may be missing from an FFmpeg build: see
    // videoEncoderAvailable. MJPEG is 4:2:2 (full range), the others 4:2:0; key frames every
    // gop frames and no scene-cut key frames in between for HEVC, VP9 and AV1. FFV1 and raw
    // video are every picture a key frame, 4:2:0, and carry no extra data.
    enum class Video { H264, Hevc, Vp9, Av1, Mpeg2, Mjpeg, Ffv1, Raw } videoCodec = Video::H264;
    int64_t videoBitRate = 0;        // H.264 bits per second; 0: width·height·fps/10
    const char* preset = nullptr;    // libx264 preset; nullptr: veryfast with B-frames, else ultrafast
};

// Whether FFmpeg has an encoder for the codec (writeClip fails without one).
bool videoEncoderAvailable(ClipSpec::Video codec);
// A short name for messages and test names ("h264", "hevc", ...).
const char* videoCodecName(ClipSpec::Video codec);

// Writes a clip; the container follows the extension (.mp4, .ts, .mkv, anything FFmpeg knows).
// H.264 through libx264 (yuv420p, a moving pattern), AAC or G.711 A-law (a sine tone).
// False when FFmpeg cannot write that combination or the path.
bool writeClip(const std::string& path, const ClipSpec& spec);

struct EncodedPacket {
    std::vector<uint8_t> data;
    int64_t pts_us = 0;
    int64_t dts_us = 0;
    bool key = false;
};

// Annex B access units in decoding order; key frames carry SPS and PPS in-band.
std::vector<EncodedPacket> encodeH264(const ClipSpec& spec);
// The SPS and PPS (Annex B) of the same encoder settings, as out-of-band extradata.
std::vector<uint8_t> h264Extradata(const ClipSpec& spec);

// AAC (raw frames, no ADTS) or A-law packets of spec.seconds of tone.
std::vector<EncodedPacket> encodeAudio(const ClipSpec& spec);
// The AudioSpecificConfig of the AAC encoder for spec's rate and channels.
std::vector<uint8_t> aacExtradata(const ClipSpec& spec);

// A frame with a deterministic pattern that changes with index; free with av_frame_free.
AVFrame* makeVideoFrame(int width, int height, AVPixelFormat format, int index);
// A sine tone (phase continues with index); free with av_frame_free.
AVFrame* makeAudioFrame(AVSampleFormat format, int sampleRate, int channels, int samples, int index);

}  // namespace testsupport
