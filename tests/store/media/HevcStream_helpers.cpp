/*
 * Makes H.265 test input in two ways: by running an encoder over generated frames, and by writing
 * parameter sets bit by bit. The encoder path sends one frame at a time, collects whatever packets
 * are ready, then flushes. The handwritten path fills one BitWriter per parameter set and appends
 * the units in VPS, SPS, PPS order before a fixed slice, because each set refers to the one before
 * it.
 */
#include "HevcStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "FfmpegUtil.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace storetest {

namespace {

// libx265 (Debian 12) keeps some of its encoder allocations after the encoder is closed; they
// are its own, not ours, so the leak checker looks away while it runs.
struct X265LeakScope {
    X265LeakScope()
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~X265LeakScope()
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
};

}  // namespace

std::vector<testsupport::EncodedPacket> encodeHevc(int frames, int keyInterval)
{
    std::vector<testsupport::EncodedPacket> out;
    // Declared before the codec context, so it is destroyed after it and closing the encoder still
    // falls inside the scope.
    X265LeakScope leakScope;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) return out;
    ffmpeg::AVCodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = 320;
    context->height = 240;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = keyInterval;
    context->max_b_frames = 0;
    // Equal keyint and min-keyint with scene cuts off put key frames at exact multiples of the
    // interval: 0, 10 and 20 for 30 frames and interval 10. Repeated headers put the parameter
    // sets into the stream itself.
    const std::string params = "keyint=" + std::to_string(keyInterval) + ":min-keyint=" +
                               std::to_string(keyInterval) +
                               ":scenecut=0:bframes=0:slices=2:repeat-headers=1:log-level=none";
    av_opt_set(context->priv_data, "x265-params", params.c_str(), 0);
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return out;

    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    auto drain = [&] {
        // The encoder may hold frames back, so one send can yield no packet or several; any
        // negative result ends the loop. The bytes are copied because the packet is reused.
        while (avcodec_receive_packet(context.get(), packet.get()) >= 0) {
            testsupport::EncodedPacket encoded;
            encoded.data.assign(packet->data, packet->data + packet->size);
            encoded.pts_us = av_rescale_q(packet->pts, context->time_base, AVRational{1, 1000000});
            encoded.dts_us = av_rescale_q(packet->dts, context->time_base, AVRational{1, 1000000});
            encoded.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            out.push_back(std::move(encoded));
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < frames; ++i) {
        ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(320, 240, AV_PIX_FMT_YUV420P, i));
        frame->pts = i;
        if (avcodec_send_frame(context.get(), frame.get()) < 0) break;
        drain();
    }
    // A null frame tells the encoder that input has ended; without it the frames it still holds
    // would be lost.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return out;
}

namespace {

// Writes the bits of one NAL unit's payload, then adds its emulation-prevention bytes.
class BitWriter {
public:
    void u(int count, uint64_t value)
    {
        for (int i = count - 1; i >= 0; --i)
            m_bits.push_back(int((value >> i) & 1));
    }
    // Exp-Golomb: value + 1 in binary, led by one zero for each bit after its first. For 4 the
    // code is 101, so 00101 is written; for 0 just 1.
    void ue(uint64_t value)
    {
        const uint64_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        u(length, 0);
        u(length + 1, code);
    }
    void se(int64_t value) { ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value)); }
    void trailing()
    {
        m_bits.push_back(1);
        align();
    }
    void align()
    {
        while (m_bits.size() % 8)
            m_bits.push_back(0);
    }
    // The unit: header bytes, then the payload with emulation prevention.
    std::vector<uint8_t> unit(uint8_t header0, uint8_t header1) const
    {
        std::vector<uint8_t> out = {0, 0, 0, 1, header0, header1};
        int zeros = 0;
        // Only whole bytes are written, so trailing() or align() must come first or the last bits
        // are dropped.
        for (size_t i = 0; i + 8 <= m_bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t j = 0; j < 8; ++j)
                byte = uint8_t(byte << 1 | m_bits[i + j]);
            // Two zeros followed by a byte up to 3 could pass for a start code, so 0 0 1 becomes 0
            // 0 3 1. The count restarts after the inserted byte: four zeros become 0 0 3 0 0.
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<int> m_bits;
};

// Main profile, level 3.1, progressive frames.
void profileTierLevel(BitWriter& w)
{
    w.u(2, 0);
    w.u(1, 0);
    w.u(5, 1);
    w.u(32, 0x60000000);
    w.u(4, 0x9);
    w.u(44, 0);
    w.u(8, 93);
}

}  // namespace

std::vector<uint8_t> handMadeHevcAccessUnit(const HandMadeHevc& spec)
{
    std::vector<uint8_t> au;
    BitWriter vps;
    vps.u(4, 0);
    vps.u(2, 3);  // base layer internal and available
    vps.u(6, 0);
    vps.u(3, spec.vpsSubLayersMinus1);
    vps.u(1, 1);
    vps.u(16, 0xffff);
    profileTierLevel(vps);
    vps.u(1, 1);
    vps.ue(4);
    vps.ue(0);
    vps.ue(0);
    vps.u(6, 0);
    vps.ue(0);
    vps.u(2, 0);  // no timing info, no extension
    vps.trailing();
    auto append = [&au](const std::vector<uint8_t>& unit) { au.insert(au.end(), unit.begin(), unit.end()); };
    // The type is in bits 1 to 6 of the first header byte: 0x40 >> 1 is 32, the VPS; 0x42 and 0x44
    // give 33 and 34.
    append(vps.unit(0x40, 0x01));

    BitWriter sps;
    sps.u(4, 0);
    sps.u(3, 0);
    sps.u(1, 1);
    profileTierLevel(sps);
    sps.ue(0);  // sps id
    sps.ue(1);  // 4:2:0
    sps.ue(spec.width);
    sps.ue(spec.height);
    sps.u(1, 0);  // no conformance window
    sps.ue(0);
    sps.ue(0);
    sps.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
    sps.u(1, 1);
    sps.ue(4);
    sps.ue(0);
    sps.ue(0);
    for (int v : {0, 2, 0, 3, 1, 1})  // coding and transform block sizes, hierarchy depths
        sps.ue(uint64_t(v));
    sps.u(4, 0);  // no scaling lists, amp, sao, pcm
    if (spec.truncateAtRefSets) {
        // Announces one reference picture set and stops there, padded with zeros and without the
        // stop bit.
        sps.ue(1);
        sps.align();
    } else {
        sps.ue(0);
        sps.u(5, 0);  // no long-term pictures, mvp, smoothing, vui, extension
        sps.trailing();
    }
    append(sps.unit(0x42, 0x01));

    BitWriter pps;
    pps.ue(0);
    pps.ue(0);
    pps.u(7, 0);
    pps.ue(0);
    pps.ue(0);
    pps.se(0);
    pps.u(3, 0);
    pps.se(0);
    pps.se(0);
    pps.u(10, 0);
    pps.ue(0);
    pps.u(2, 0);
    pps.trailing();
    append(pps.unit(0x44, 0x01));

    // These bytes bypass BitWriter and its emulation prevention. The filler runs from 1 to 199, so
    // no zero in it can form a start code.
    const uint8_t slice[] = {0, 0, 0, 1, 0x26, 0x01, 0xaf, 0x09, 0x40, 0xf3, 0xa4};
    au.insert(au.end(), std::begin(slice), std::end(slice));
    for (int i = 1; i < 200; ++i)
        au.push_back(uint8_t(i));
    return au;
}

}  // namespace storetest
