#pragma once

// G.711 A-law through FFmpeg's encoder, at the channel count and sample rate of the format it
// was opened with. Blocks of another sample format, channel count or rate are resampled; the
// resampler is set up once per input shape and keeps its state from block to block, so a
// stream of blocks converts without clicks at their joins.
//
// Threading: none; the owning handle calls it from one thread at a time.

#include "FfmpegUtil.h"
#include "MediaEncoder.h"

namespace av {

class G711Encoder : public MediaEncoder {
public:
    G711Encoder() = default;
    ~G711Encoder() override { close(); }
    G711Encoder(const G711Encoder&) = delete;
    G711Encoder& operator=(const G711Encoder&) = delete;

    // Copies the format; opens the codec when channels and sampleRate are at least 1.
    // 2 when the codec cannot be found or opened, else 0 (also when it stays closed).
    int open(const EncoderFormat& format) override;
    void close() override;
    bool isOpen() const override { return m_context != nullptr; }
    // 22 for a null frame, 2 while closed; 11 when resampling gave no samples yet.
    int encode(AVFrame* frame, const PacketHandler& onPacket) override;
    void flush() override {}
    bool getFormat(EncodedFormat& out) override;
    bool getPixelFormat(int* out) override;
    void setHardwareAccel(bool) override {}
    bool setOption(const std::string&, const char*) override { return true; }

private:
    struct InputShape {
        int format = -1;
        int channels = 0;
        int sampleRate = 0;
        bool operator==(const InputShape& o) const {
            return format == o.format && channels == o.channels && sampleRate == o.sampleRate;
        }
    };

    // The resampler for this input shape, made when the shape changes; null when it cannot be.
    SwrContext* resamplerFor(AVFrame& in);

    EncoderFormat m_format;
    ffmpeg::AVCodecContextPtr m_context;
    ffmpeg::SwrContextPtr m_resampler;
    InputShape m_resamplerInput;
};

}  // namespace av
