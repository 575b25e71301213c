/*
 * Runs the send and receive cycle that turns one frame into its packets.
 */
#include "MediaEncoder.h"

#include "FfmpegUtil.h"
#include "ResultCodes.h"

namespace av {

int MediaEncoder::sendAndDrain(AVCodecContext* codec, AVFrame* frame, const PacketHandler& onPacket) {
    int rc = avcodec_send_frame(codec, frame);
    if (rc < 0) return rc;
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    if (!packet) return AVERROR(ENOMEM);
    bool produced = false;
    for (;;) {
        rc = avcodec_receive_packet(codec, packet.get());
        // Ends the loop normally: the codec wants another frame or has finished.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) return rc;
        // Right only while the codec holds no frames back, so that its packets belong to the frame
        // just sent.
        packet->pts = frame->pts;
        produced = true;
        onPacket(*packet);
        av_packet_unref(packet.get());
    }
    return produced ? result::kOk : result::kTryAgain;
}

}  // namespace av
