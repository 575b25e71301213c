/*
 * Holds one stream's video and audio parameters together with two byte buffers, videoProp and
 * audioConfig. Construction and clear() give sample bits and frame size working defaults instead
 * of zero, so code reading them before a stream is described gets 16 and 1024. The setters and
 * reserve() only forward to the buffers, and nothing here takes a lock.
 */
#include "MediaFormat.h"

#include <climits>

namespace av {

namespace {
constexpr int32_t kDefaultSampleBits = 16;
constexpr int32_t kDefaultFrameSize = 1024;  // AAC frame length
}  // namespace

MediaFormat::MediaFormat()
    : duration(0),
      codec(0),
      width(0),
      height(0),
      framerate(0),
      bitrate(0),
      profile(0),
      clockRate(0),
      audioCodec(0),
      audioProfile(0),
      channels(0),
      sampleRate(0),
      sampleBits(kDefaultSampleBits),
      frameSize(kDefaultFrameSize),
      audioBitrate(0),
      audioRate(0)
{
}

MediaFormat::MediaFormat(const MediaFormat& other) = default;

MediaFormat::~MediaFormat() = default;

// Unlike the defaulted copy constructor, this lists the members by hand: a field added to the
// class must be added here too, or assignment silently leaves the old value.
MediaFormat& MediaFormat::operator=(const MediaFormat& other)
{
    if (this == &other)
        return *this;
    duration = other.duration;
    codec = other.codec;
    width = other.width;
    height = other.height;
    framerate = other.framerate;
    bitrate = other.bitrate;
    profile = other.profile;
    clockRate = other.clockRate;
    audioCodec = other.audioCodec;
    audioProfile = other.audioProfile;
    channels = other.channels;
    sampleRate = other.sampleRate;
    sampleBits = other.sampleBits;
    frameSize = other.frameSize;
    audioBitrate = other.audioBitrate;
    audioRate = other.audioRate;
    videoProp = other.videoProp;
    audioConfig = other.audioConfig;
    return *this;
}

void MediaFormat::clear()
{
    duration = 0;
    codec = 0;
    width = 0;
    height = 0;
    framerate = 0;
    bitrate = 0;
    audioCodec = 0;
    audioProfile = 0;
    channels = 0;
    sampleRate = 0;
    sampleBits = kDefaultSampleBits;
    frameSize = kDefaultFrameSize;
    audioBitrate = 0;
    videoProp.clear();
    audioConfig.clear();
}

// Derives the uncompressed rate from the sample layout and ignores the audioBitrate field: 2
// channels at 44100 Hz with 16 bits give 1411200. A result outside int sticks at its nearest
// limit.
int MediaFormat::getAudioBitrate() const
{
    // Computed wide: the fields may come from a peer, and the product must not overflow.
    const int64_t rate = int64_t(channels) * sampleRate * sampleBits;
    if (rate > INT_MAX)
        return INT_MAX;
    if (rate < INT_MIN)
        return INT_MIN;
    return int(rate);
}

void MediaFormat::setVideoProp(const char* data, unsigned size)
{
    videoProp.set(data, size);
}

void MediaFormat::setVideoProp(const unsigned char* data, unsigned size)
{
    videoProp.set(data, size);
}

void MediaFormat::setAudioConfig(const char* data, unsigned size)
{
    audioConfig.set(data, size);
}

void MediaFormat::setAudioConfig(const unsigned char* data, unsigned size)
{
    audioConfig.set(data, size);
}

void MediaFormat::reserve(unsigned n)
{
    videoProp.reserve(n);
    audioConfig.reserve(n);
}

}  // namespace av
