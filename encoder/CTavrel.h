#pragma once

// One encoder handle: turns raw video pictures into H.264 packets, with the handle's overlay
// items burnt into the picture, and raw audio blocks into G.711 A-law packets, and hands every
// packet to the handle's callback before the feeding call returns.
//
// Video is always encoded at the handle's size: planar 4:2:0 at that size is encoded from the
// caller's own planes (the overlay is drawn into them); anything else is scaled first, so a
// source that changes size or format mid-stream never changes the stream's.
//
// The H.264 codec opens from the handle's settings as they stand when it opens (at start or at
// the first picture); getH264Prop probes with the same settings, so the parameter sets it
// reports are the ones in the stream.
//
// Threading: no thread of its own. Feeding (input) and configuring (open, the bit rate, GOP and
// H.264 settings, getH264Prop, start) come from one thread at a time. setPacketCallback,
// enableOsd, stop and getState may come from any thread: `m_lock` guards the fields they touch,
// and input copies them under the lock at its start, then runs the codecs and the callback with
// no lock held. The overlay renderer locks itself. The owner (the handle table) keeps the
// object alive while any call on it runs; the destructor closes the codecs and the renderer.

#include <string>

#include "CScaleFrameFilter.h"
#include "CommByteBuffer.h"
#include "CriticalSection.h"
#include "G711Encoder.h"
#include "H264Encoder.h"
#include "Tavrel.h"

namespace av {

class CTavrel {
public:
    static constexpr int kStopped = 0;
    static constexpr int kStarted = 2;
    // Overlay items per handle.
    static constexpr int kOsdItems = 8;
    // Room for the largest packet expected (an intra picture at a high rate); grows on demand.
    static constexpr unsigned kOutputReserve = 0x200000;

    CTavrel();
    virtual ~CTavrel();
    CTavrel(const CTavrel&) = delete;
    CTavrel& operator=(const CTavrel&) = delete;

    // 22 unless width and height are at least 2 and even and fps is not negative; else the
    // handle's format is set (bit rate, GOP and profile keep their values). pixelFormat is
    // not used.
    int open(int width, int height, int pixelFormat, int fps, int channels, int sampleRate,
             int sampleBits);
    // Closes the codecs and destroys the overlay renderer (once); 0.
    int close();

    int setVideoBitrate(int bitrate);
    int setGop(int gop);
    int setH264Params(const ME_H264Params* params);
    void setPacketCallback(ME_PacketCallback callback, void* user);
    int setOsd(int index, const OsdParam* param);
    int clearOsd();
    int enableOsd(int enable);
    int start();
    int stop();
    int getState();
    void setHandle(int handle) { m_handle = handle; }
    // The SPS and PPS the codec writes with the current settings; empty when refused.
    void getH264Prop(std::string& out);

    // Encodes one record (after the flat interface's YV12 rule). Results as ME_Input.
    int input(const MFrame& frame);

    const EncoderFormat& format() const { return m_format; }
    const H264Encoder& h264() const { return m_h264; }
    int renderer() const { return m_renderer; }

private:
    struct Delivery {
        ME_PacketCallback callback = nullptr;
        void* user = nullptr;
        int handle = 0;
        int mediaIndex = 0;
        int64_t pts = 0;
    };

    int inputVideo(const MFrame& record, bool drawOsd, const Delivery& delivery);
    int inputAudio(const MFrame& record, const Delivery& delivery);
    // Copies the packet into the output buffer and calls the callback, when there is one.
    void deliver(const AVPacket& packet, const Delivery& delivery);
    // The H.264 encoder takes the handle's format, so its next opening uses it.
    void syncH264Format() { m_h264.setFormat(m_format); }

    EncoderFormat m_format;
    H264Encoder m_h264;
    CScaleFrameFilter m_scaler;
    int m_renderer = -1;
    int m_handle = 0;
    comn::ByteBuffer m_output;
    G711Encoder m_g711;

    comn::CriticalSection m_lock;  // guards the fields below
    int m_state = kStopped;
    bool m_osdEnabled = true;
    ME_PacketCallback m_callback = nullptr;
    void* m_user = nullptr;
};

}  // namespace av
