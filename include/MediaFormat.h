#pragma once

// Media descriptions that cross the libraries' boundaries.
//
// av::MediaFormat describes one media (its video and its audio stream) and owns its
// parameter bytes. MFormat is its flat form for C-style boundaries; its pointers belong to
// whoever filled it. MPacket is one compressed packet. A flat record handed across an
// interface, and the bytes behind it, are valid only during that call: the receiver copies
// what it keeps. None of these carries a lock; a shared format is guarded by its owner.
//
// The flat records are plain C, so C hosts of the flat interfaces can include this header.

#include <stdint.h>

#include "MtExport.h"

#ifdef __cplusplus
#include "ByteBuffer.h"

namespace av {

class MT_API MediaFormat {
public:
    MediaFormat();
    MediaFormat(const MediaFormat& other);
    ~MediaFormat();
    MediaFormat& operator=(const MediaFormat& other);

    // Zeroes the description, keeping profile, clockRate and audioRate; both buffers keep
    // their storage with size 0.
    void clear();

    bool hasVideo() const { return codec != 0; }
    bool hasAudio() const { return audioCodec != 0; }
    bool isValid() const { return hasVideo() || hasAudio(); }

    // channels * sampleRate * sampleBits; the audioBitrate field is not consulted.
    int getAudioBitrate() const;

    // Null until first filled.
    const unsigned char* getVideoProp() const { return videoProp.data(); }
    unsigned getVideoPropSize() const { return videoProp.size(); }
    const unsigned char* getAudioConfig() const { return audioConfig.data(); }
    unsigned getAudioConfigSize() const { return audioConfig.size(); }

    void setVideoProp(const char* data, unsigned size);
    void setVideoProp(const unsigned char* data, unsigned size);
    void setAudioConfig(const char* data, unsigned size);
    void setAudioConfig(const unsigned char* data, unsigned size);

    // Room for n bytes in each of the two buffers.
    void reserve(unsigned n);

    int32_t duration;      // milliseconds, 0 when unknown
    int32_t codec;         // video codec (AVCodecID), 0 = no video
    int32_t width;
    int32_t height;
    int32_t framerate;     // frames per second
    int32_t bitrate;       // video, bits per second
    int32_t profile;       // video codec profile
    int32_t clockRate;     // video timestamp ticks per second
    int32_t audioCodec;    // audio codec (AVCodecID), 0 = no audio
    int32_t audioProfile;  // audio codec profile
    int32_t channels;
    int32_t sampleRate;    // audio samples per second
    int32_t sampleBits;    // bits per audio sample
    int32_t frameSize;     // audio samples per frame
    int32_t audioBitrate;  // bits per second
    int32_t audioRate;     // audio timestamp ticks per second

    ByteBuffer videoProp;    // video codec parameter bytes (extra data, or parameter-set text)
    ByteBuffer audioConfig;  // audio decoder configuration (AAC: AudioSpecificConfig)
};

}  // namespace av
#endif

// Flat form of av::MediaFormat (no duration, sampleBits or frameSize). Whoever fills it owns
// the bytes behind vprop and config. Native layout; the field order is fixed.
typedef struct MFormat {
    int32_t codec;
    int32_t width;
    int32_t height;
    int32_t framerate;
    int32_t profile;
    int32_t clockRate;
    int32_t audioCodec;
    int32_t channels;
    int32_t sampleRate;
    int32_t audioProfile;
    int32_t audioRate;
    int32_t vpropSize;
    uint8_t* vprop;
    int32_t configSize;
    uint8_t* config;
    int32_t bitrate;
    int32_t audioBitrate;
} MFormat;

// One compressed packet. Producers zero the whole record before filling it.
typedef struct MPacket {
    int32_t mediaIndex;    // 0 video; anything else is audio
    const uint8_t* data;
    int32_t size;
    int32_t reserved;      // always 0
    int64_t pts;           // microseconds
    int32_t duration;      // in the unit of pts
    int32_t flags;         // FFmpeg packet flags; bit 0 marks a key frame
} MPacket;
