#pragma once

// The store's AudioTranscoder: decodes with FFmpeg, converts the samples to signed 16-bit at
// the target layout and rate, and encodes them with a CAudioEncoder whose packets carry ADTS
// headers. Packets count their time from the transcoder's open (microseconds); the caller
// places them on its own time line. Every packet the encoder gives is kept and handed out one
// per call, so nothing is lost when one input yields several.
//
// Threading: none; the writer's caller uses it.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "CAudioEncoder.h"
#include "FfmpegUtil.h"
#include "StoreAudioTranscoder.h"

namespace av {

class CAudioTranscoder : public AudioTranscoder {
public:
    CAudioTranscoder();
    ~CAudioTranscoder() override;
    CAudioTranscoder(const CAudioTranscoder&) = delete;
    CAudioTranscoder& operator=(const CAudioTranscoder&) = delete;

    // G.711 without channels or rate is taken as 8000 Hz mono; a target without channels or
    // rate takes the source's.
    bool openTranscoder(const StoreMediaFormat& source, int codec, int channels,
                        int sampleRate) override;
    void closeTranscoder() override;
    bool isTranscoderOpen() override;
    // A packet that does not fit in out's room is dropped and answers false.
    bool transcode(AVPacket* in, AVPacket* out) override;
    bool getTranscodedFormat(StoreMediaFormat& out) override;
    // At the end of the stream: the packets the decoder and encoder still hold, one per call
    // (same rules as transcode); false when none is left. Opening again starts a new stream.
    bool drain(AVPacket* out);
    // How long the first packet plays before the first input sample (the encoder's priming):
    // the packets' times less this are the input's own.
    int64_t primingDelay_us() const;

private:
    bool openDecoder();
    bool openEncoder();
    bool handOut(AVPacket* out);
    void encodeFrame(const AVFrame* frame);
    // Copies an encoder packet (valid only until the next encode) to the pending queue.
    void keep(const MPacket& packet);
    const uint8_t* toTargetSamples(const AVFrame* frame, int& bytes);

    struct Encoded {
        std::vector<uint8_t> bytes;
        int64_t pts_us = 0;
        int32_t duration_us = 0;
        int32_t flags = 0;
    };

    StoreMediaFormat m_format;
    int m_targetCodec = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    AVChannelLayout m_layout{};
    ffmpeg::AVCodecContextPtr m_decoder;
    ffmpeg::SwrContextPtr m_resampler;
    ffmpeg::AVFramePtr m_frame;
    std::vector<uint8_t> m_samples;  // resampled signed 16-bit interleaved
    std::shared_ptr<CAudioEncoder> m_encoder;
    bool m_draining = false;
    std::deque<Encoded> m_pending;
};

}  // namespace av
