#pragma once

// The recording store's audio transcoder: encoded audio of one codec in, encoded audio of
// another out (G.711 to AAC for MP4 files). Not the engine's transcoder of the same name:
// each library keeps its own class behind hidden visibility.
//
// Threading: used by one thread at a time (the writer's caller).

#include "StoreMediaFormat.h"

struct AVPacket;  // FFmpeg's packet

namespace av {

class AudioTranscoder {
public:
    virtual ~AudioTranscoder() = default;

    // Opens the decoder for `source`'s audio and an encoder for `codec` (AVCodecID) at the
    // given channels and rate. true only when both open.
    virtual bool openTranscoder(const StoreMediaFormat& source, int codec, int channels,
                                int sampleRate) = 0;
    virtual void closeTranscoder() = 0;
    virtual bool isTranscoderOpen() = 0;
    // Decodes `in` and encodes its samples. `out` must carry a buffer (data) and its room
    // (size); on true it holds one encoded packet with its pts/dts (microseconds), duration
    // and flags. A null `in` drains what is still queued. false when no packet came out.
    virtual bool transcode(AVPacket* in, AVPacket* out) = 0;
    // The format of the output: target codec, channels, rate, profile and configuration.
    virtual bool getTranscodedFormat(StoreMediaFormat& out) = 0;
};

}  // namespace av
