// 1080p encoding speed through ME_Input with the engine's recording settings, with and
// without one overlay item, beside FFmpeg's own libx264 encoding of the same pictures with
// identical settings, all in one run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "Tavrel.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

// Times a fixed set of pre-built pictures through two encoding paths, both driven by
// framesPerSecond, which calls a per-picture lambda and so treats the two alike. Each run function
// configures its encoder, feeds it pictures by index, adds packet sizes into a Result and hands
// that back for one printed row. Pictures are built before any timing starts, so their generation
// never counts towards a figure.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 25;
constexpr int kDistinctPictures = 50;  // cycled; enough that each frame differs from the last
constexpr int kFrames = 300;
// The engine's recording settings.
constexpr int kBitrate = 4000000;
constexpr int kGop = 30;
// 1000000 / 25 gives exactly 40000 us, so picture 300 carries a time stamp of 12000000 us. The
// 64-bit type also makes the products with an int index 64-bit.
constexpr int64_t kFrameInterval_us = 1000000 / kFps;

struct Result {
    double fps = 0;
    size_t bytes = 0;
};

// Each call allocates a fresh set, so two calls share no pixel buffers.
std::vector<ffmpeg::AVFramePtr> makePictures() {
    std::vector<ffmpeg::AVFramePtr> pictures;
    for (int i = 0; i < kDistinctPictures; ++i) {
        pictures.emplace_back(testsupport::makeVideoFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P, i));
    }
    return pictures;
}

// Frames per second of `encodeOne(index)` over kFrames, after one frame that opens the codec.
double framesPerSecond(const std::function<void(int)>& encodeOne) {
    // Index 0 runs before the clock starts, so 301 pictures are encoded but 300 are timed. Bytes
    // from this first picture still count in the callers' totals.
    encodeOne(0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kFrames; ++i) encodeOne(i);
    const auto end = std::chrono::steady_clock::now();
    return kFrames / std::chrono::duration<double>(end - start).count();
}

// The user pointer must be the size_t registered with the callback, here the bytes field of the
// Result being filled.
void countBytes(int, const MPacket* packet, void* user) {
    *static_cast<size_t*>(user) += size_t(packet->size);
}

Result throughTavrel(std::vector<ffmpeg::AVFramePtr>& pictures, bool overlay) {
    Result result;
    const int handle = ME_Open(kWidth, kHeight, 0, kFps, 0, 0, 0);
    ME_SetVideoBitrate(handle, kBitrate);
    ME_SetGop(handle, kGop);
    ME_H264Params params;
    // Zeroing first gives every field not set below a defined value.
    std::memset(&params, 0, sizeof params);
    params.preset = "veryfast";
    params.tune = "film,zerolatency";
    params.profile = 77;
    ME_SetH264Params(handle, &params);
    std::string prop;
    ME_GetH264Prop(handle, &prop);
    ME_SetPacketCallback(handle, countBytes, &result.bytes);
    if (overlay) {
        OsdParam item;
        std::memset(&item, 0, sizeof item);
        item.type = OSD_TYPE_TIME;
        item.x = 40;
        item.y = 40;
        item.fontSize = 40;
        item.alpha = 160;
        item.textColor = 0xFFFFFF;
        // Copying at most one byte less than the array keeps the final zero from the memset as
        // terminator.
        std::strncpy(item.text, "%Y-%m-%d %H:%M:%S", sizeof item.text - 1);
        ME_SetOsd(handle, 0, &item);
    }
    ME_EnableOsd(handle, overlay ? 1 : 0);

    result.fps = framesPerSecond([&](int i) {
        const AVFrame& f = *pictures[i % pictures.size()];
        MFrame record;
        std::memset(&record, 0, sizeof record);
        record.type = ME_FRAME_VIDEO;
        record.format = f.format;
        // Only plane pointers and line sizes are passed on, so the record borrows the picture's
        // pixels for the call. Eight is the size of AVFrame's data array.
        for (int p = 0; p < 8; ++p) {
            record.data[p] = f.data[p];
            record.linesize[p] = f.linesize[p];
        }
        record.width = f.width;
        record.height = f.height;
        record.pts = i * kFrameInterval_us;
        ME_Input(handle, &record);
    });
    // The callback holds the address of result.bytes, so the handle is closed while result is
    // still alive.
    ME_Close(handle);
    return result;
}

Result throughFfmpeg(const std::vector<ffmpeg::AVFramePtr>& pictures) {
    Result result;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    ffmpeg::AVCodecContextPtr c(avcodec_alloc_context3(codec));
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->width = kWidth;
    c->height = kHeight;
    c->time_base = AVRational{1, 1000000};
    c->framerate = AVRational{kFps, 1};
    c->gop_size = kGop;
    c->thread_count = 0;
    // Equal minimum, maximum and target rates ask for a constant bit rate. A buffer of 4000000
    // bits at 4000000 bit/s holds one second of video.
    c->bit_rate = c->bit_rate_tolerance = c->rc_max_rate = c->rc_min_rate = c->rc_buffer_size = kBitrate;
    // The buffer starts three quarters full: 4000000 * 3 / 4 = 3000000 bits.
    c->rc_initial_buffer_occupancy = kBitrate * 3 / 4;
    c->profile = 77;
    // These private options must be set before avcodec_open2, which is when the libx264 wrapper
    // reads them.
    av_opt_set(c->priv_data, "profile", "main", 0);
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "film,zerolatency", 0);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) {
        std::fprintf(stderr, "libx264 cannot be opened\n");
        // A failed open returns zeros, so the row prints 0.0 and the other runs still go ahead.
        return result;
    }
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
    result.fps = framesPerSecond([&](int i) {
        // The new reference shares the pixels, while the time stamp below is set on the reference
        // alone, leaving the stored picture untouched. av_frame_ref needs an empty destination,
        // hence the unref after sending.
        av_frame_ref(frame.get(), pictures[i % pictures.size()].get());
        frame->pts = i * kFrameInterval_us;
        avcodec_send_frame(c.get(), frame.get());
        av_frame_unref(frame.get());
        // One picture may yield no packet or several, so this drains until the encoder wants more
        // input.
        while (avcodec_receive_packet(c.get(), packet.get()) == 0) {
            result.bytes += size_t(packet->size);
            av_packet_unref(packet.get());
        }
    });
    return result;
}

void report(const char* what, const Result& r) {
    std::printf("%-46s %7.1f frames/s  %8.1f kB\n", what, r.fps, r.bytes / 1000.0);
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);
    std::printf("encoder: %dx%d yuv420p, %d frames per figure, %d bit/s, GOP %d, main, veryfast, "
                "film,zerolatency, encoder threads auto\n",
                kWidth, kHeight, kFrames, kBitrate, kGop);
    std::vector<ffmpeg::AVFramePtr> pictures = makePictures();
    // The overlay is drawn into the caller's pictures, so that run gets its own copies.
    std::vector<ffmpeg::AVFramePtr> overlaid = makePictures();
    // FFmpeg before and after, so a change in the machine's load shows.
    report("FFmpeg libx264, same settings", throughFfmpeg(pictures));
    report("ME_Input, no overlay", throughTavrel(pictures, false));
    report("ME_Input, one time-stamp overlay item", throughTavrel(overlaid, true));
    report("FFmpeg libx264, same settings, again", throughFfmpeg(pictures));
    return 0;
}
