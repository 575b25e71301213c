#pragma once

// H.264 through FFmpeg's libx264 encoder. The codec opens from the encoder's own copy of the
// handle's format and its x264 settings (preset, tune, threads, intra refresh): at open when
// the size suits, else lazily at the first frame, and again whenever the frame size changes.
// The parameter sets that getFormat reports are probed with exactly the settings the next
// opening uses, so they match the ones written into the stream.
//
// Threading: none; the owning handle calls it from one thread at a time.

#include <string>

#include "FfmpegUtil.h"
#include "MediaEncoder.h"

namespace av {

class H264Encoder : public MediaEncoder {
public:
    static constexpr const char* kDefaultPreset = "ultrafast";
    static constexpr const char* kDefaultTune = "animation+zerolatency";

    H264Encoder() = default;
    ~H264Encoder() override { close(); }
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Copies the format; opens the codec only when width and height are positive multiples
    // of 4. 9 when the codec cannot be opened, else 0.
    int open(const EncoderFormat& format) override;
    void close() override;
    bool isOpen() const override { return m_context != nullptr; }
    // Re-opens the codec at the frame's size when it differs or the codec is closed (9 when it
    // cannot); each packet carries the frame's pts. 22 for a null frame.
    int encode(AVFrame* frame, const PacketHandler& onPacket) override;
    void flush() override {}
    // False unless width and height are positive multiples of 4; else the format with the
    // probed SPS and PPS (empty when the probe fails).
    bool getFormat(EncodedFormat& out) override;
    bool getPixelFormat(int* out) override;
    void setHardwareAccel(bool enable) override { m_hardware = enable; }
    // "preset", "tune" (gets "+zerolatency" when it lacks it), "intra-refresh", "thread".
    bool setOption(const std::string& key, const char* value) override;

    void setThreads(int threads) { m_threads = threads; }
    // Replaces the format copy; an open codec keeps its settings until it re-opens.
    void setFormat(const EncoderFormat& format) { m_format = format; }

    const std::string& preset() const { return m_preset; }
    const std::string& tune() const { return m_tune; }
    int threads() const { return m_threads; }
    int intraRefresh() const { return m_intraRefresh; }
    // The codec context while open (tests read its settings); null when closed.
    const AVCodecContext* context() const { return m_context.get(); }

    // The libx264 "profile" option for an FFmpeg profile number.
    static const char* profileName(int profile);

private:
    // A new codec context from the format copy at the given size, opened with extraFlags
    // added to its flags; null when it cannot be opened.
    ffmpeg::AVCodecContextPtr openContext(int width, int height, int extraFlags) const;

    ffmpeg::AVCodecContextPtr m_context;
    int m_threads = 1;
    EncoderFormat m_format;
    bool m_hardware = false;  // kept for callers; there is no hardware path
    std::string m_preset = kDefaultPreset;
    std::string m_tune = kDefaultTune;
    int m_intraRefresh = 0;
};

}  // namespace av
