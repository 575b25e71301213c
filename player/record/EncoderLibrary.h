#pragma once

// The encoder library as the encoded recorder sees it: the handful of ME_* calls it makes,
// behind an interface so that tests can put a fake in the library's place.
//
// Threading: as the flat interface itself (Tavrel.h): calls on one handle come one at a time,
// except setPacketCallback, stop and close; the packet callback runs inside input, on the
// feeding thread.

#include <memory>
#include <string>

#include "Tavrel.h"

namespace av {

class EncoderLibrary {
public:
    virtual ~EncoderLibrary() = default;

    // A handle 1..31; 0 for refused arguments (odd or zero size, negative rate), -1 when every
    // handle is in use.
    virtual int open(int width, int height, int pixelFormat, int fps, int channels, int sampleRate,
                     int sampleBits) = 0;
    virtual void close(int handle) = 0;
    virtual int setVideoBitrate(int handle, int bitrate) = 0;
    virtual int setGop(int handle, int gop) = 0;
    virtual int setH264Params(int handle, const ME_H264Params& params) = 0;
    // The parameter sets the codec will write with the handle's current settings; empty when
    // the size is not a multiple of 4 or the probe fails.
    virtual std::string getH264Prop(int handle) = 0;
    virtual int setPacketCallback(int handle, ME_PacketCallback callback, void* user) = 0;
    virtual int input(int handle, MFrame& frame) = 0;
    virtual int stop(int handle) = 0;

    // The library itself.
    static std::shared_ptr<EncoderLibrary> tavrel();
};

}  // namespace av
