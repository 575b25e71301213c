#pragma once

// Encoder of raw 16-bit audio blocks into compressed frames (in practice AAC), for hosts that
// produce PCM. Blocks of any length are cut to the codec's frame size internally.
//
// Threading: an encoder is used by one thread at a time; the factory may be called from any
// thread. A packet handed out by encode points into the encoder and stays valid until its
// next encode or close.

#include <cstdint>

#include "MediaFormat.h"
#include "MtExport.h"

class AudioEncoder {
public:
    // Keys of setOption.
    enum Option : int {
        OPTION_ADTS = 1,  // value > 0: every packet starts with a 7-byte ADTS header
    };

    virtual ~AudioEncoder() = default;

    // Opens FFmpeg's encoder for `codec` (AVCodecID) at the given layout. `bitrate` is only
    // recorded in the format. Answers 0, or 2 when the codec is missing or refuses to open.
    virtual int openEncoder(int channels, int sampleRate, int codec, int bitrate) = 0;
    virtual void closeEncoder() = 0;
    virtual bool isEncoderOpen() = 0;
    // Offers one block of interleaved signed 16-bit samples (the open layout) whose first
    // sample has timestamp `pts`. Answers the bytes taken: `size` when the block was queued,
    // 0 when a whole frame was already waiting and was encoded instead (offer the block
    // again), or a negative value when the block cannot be taken at all. `out` is filled only
    // when a packet came out; out->size is 0 otherwise.
    virtual int encode(const uint8_t* data, int size, int64_t pts, MPacket* out) = 0;
    // Drops the queued samples.
    virtual void flush() = 0;
    // The format as the encoder produces it (audio configuration once open). Owned by the
    // encoder.
    virtual const MFormat* getConfig() = 0;
    // See Option; unknown keys are ignored. Always true.
    virtual bool setOption(int key, int value) = 0;
};

class DORVANE_API AudioEncoderFactory {
public:
    AudioEncoderFactory();
    ~AudioEncoderFactory();

    // Logger to console and standard error from level 0, without time stamps.
    static void startup();
    static void cleanup();

    // A new encoder; the name is not used and may be null.
    static AudioEncoder* create(const char* name);
    // closeEncoder, then delete. Null is ignored.
    static void destroy(AudioEncoder* encoder);
};
