/*
 * Forwards the EncoderLibrary interface to the flat ME_* functions, keeping no state and adding no
 * checks or locks, so handles, results and threading rules are those of the functions themselves.
 */
#include "EncoderLibrary.h"

namespace av {
namespace {

class TavrelLibrary : public EncoderLibrary {
public:
    int open(int width, int height, int pixelFormat, int fps, int channels, int sampleRate,
             int sampleBits) override {
        return ME_Open(width, height, pixelFormat, fps, channels, sampleRate, sampleBits);
    }
    void close(int handle) override { ME_Close(handle); }
    int setVideoBitrate(int handle, int bitrate) override { return ME_SetVideoBitrate(handle, bitrate); }
    int setGop(int handle, int gop) override { return ME_SetGop(handle, gop); }
    int setH264Params(int handle, const ME_H264Params& params) override {
        return ME_SetH264Params(handle, &params);
    }
    std::string getH264Prop(int handle) override {
        std::string prop;
        // Any result of the call itself is dropped: the caller learns of a failure only from what
        // prop holds, which starts out empty.
        ME_GetH264Prop(handle, &prop);
        return prop;
    }
    int setPacketCallback(int handle, ME_PacketCallback callback, void* user) override {
        return ME_SetPacketCallback(handle, callback, user);
    }
    int input(int handle, MFrame& frame) override { return ME_Input(handle, &frame); }
    int stop(int handle) override { return ME_Stop(handle); }
};

}  // namespace

std::shared_ptr<EncoderLibrary> EncoderLibrary::tavrel() {
    // A new object per call, yet it has no members, so a handle opened through one can be used
    // through another.
    return std::make_shared<TavrelLibrary>();
}

}  // namespace av
