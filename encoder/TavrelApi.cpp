/*
 * Exposes the encoders as flat C functions that work on integer handles. Calls on one encoder go
 * through withEncoder, which holds a shared owner for the length of the call. ME_InputVideo and
 * ME_InputAudio describe a contiguous buffer as a frame record and pass it to ME_Input, which
 * turns YV12 pictures into planar 4:2:0 before encoding. ME_Open puts an encoder into the table;
 * ME_Close and ME_Quit take it out.
 */
#include "Tavrel.h"

#include <memory>

#include "EncoderTable.h"
#include "FfmpegLogRoute.h"
#include "ResultCodes.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using av::CTavrel;
using av::EncoderTable;
namespace result = av::result;

namespace {

// YV12 has planar 4:2:0's layout with the chroma planes exchanged.
int layoutFormat(int pixelFormat) {
    // This serves size and plane arithmetic only. The chroma planes are still in YV12 order
    // afterwards, and ME_Input exchanges them.
    return pixelFormat == ME_PIX_FMT_YV12 ? AV_PIX_FMT_YUV420P : pixelFormat;
}

// call(encoder) on the handle's encoder, kept alive until call returns; 2 for an unknown handle.
template <typename Call>
int withEncoder(int handle, Call call) {
    std::shared_ptr<CTavrel> encoder = EncoderTable::global().find(handle);
    return encoder ? call(*encoder) : result::kNotFound;
}

}  // namespace

extern "C" {

TAVREL_API int ME_Init(void) {
    osd_Init();
    return result::kOk;
}

TAVREL_API int ME_Quit(void) {
    // The table is emptied before osd_Quit because a closing encoder destroys its overlay
    // renderer. Free slots yield an empty pointer and need no check.
    for (int handle = 0; handle < EncoderTable::kSlots; ++handle) {
        EncoderTable::global().remove(handle);
    }
    return osd_Quit();
}

TAVREL_API int ME_Open(int width, int height, int pixelFormat, int fps, int channels,
                       int sampleRate, int sampleBits) {
    // libx264 reports every open and close through FFmpeg's log: into a logger, not onto the
    // terminal, unless the engine or the store holds FFmpeg's log already.
    ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEncoder);
    auto encoder = std::make_shared<CTavrel>();
    if (encoder->open(width, height, pixelFormat, fps, channels, sampleRate, sampleBits) !=
        result::kOk) {
        return 0;
    }
    // A full table answers -1 and a refused format 0, so only a positive result is a handle.
    return EncoderTable::global().add(encoder);
}

TAVREL_API void ME_Close(int handle) {
    // The encoder closes when its last owner lets go: here, or at the end of a call still
    // running on another thread.
    EncoderTable::global().remove(handle);
}

TAVREL_API int ME_SetVideoBitrate(int handle, int bitrate) {
    return withEncoder(handle, [&](CTavrel& e) { return e.setVideoBitrate(bitrate); });
}

TAVREL_API int ME_SetGop(int handle, int gop) {
    return withEncoder(handle, [&](CTavrel& e) { return e.setGop(gop); });
}

TAVREL_API int ME_SetH264Params(int handle, const ME_H264Params* params) {
    return withEncoder(handle, [&](CTavrel& e) { return e.setH264Params(params); });
}

TAVREL_API void ME_GetH264Prop(int handle, std::string* out) {
    if (!out) return;
    // The code returned here only satisfies withEncoder. An unknown handle leaves the caller's
    // string untouched.
    withEncoder(handle, [&](CTavrel& e) {
        e.getH264Prop(*out);
        return result::kOk;
    });
}

TAVREL_API int ME_SetPacketCallback(int handle, ME_PacketCallback cb, void* user) {
    return withEncoder(handle, [&](CTavrel& e) {
        e.setPacketCallback(cb, user);
        return result::kOk;
    });
}

TAVREL_API int ME_Input(int handle, MFrame* frame) {
    return withEncoder(handle, [&](CTavrel& e) {
        if (!frame) return result::kInvalid;
        // The caller's record is changed in place. YV12 stores V before U, so the swap puts U in
        // data[1] and V in data[2]; rewriting the format keeps a second feeding of the same record
        // from swapping them back.
        if (frame->type == ME_FRAME_VIDEO && frame->format == ME_PIX_FMT_YV12) {
            frame->format = AV_PIX_FMT_YUV420P;
            std::swap(frame->data[1], frame->data[2]);
        }
        return e.input(*frame);
    });
}

TAVREL_API int ME_InputVideo(int handle, int pixelFormat, int width, int height, uint8_t* buffer,
                             int size, int64_t pts, int reserved) {
    const int layout = layoutFormat(pixelFormat);
    if (!buffer || width < 1 || height < 1) return result::kInvalid;
    // Alignment 1 means rows and planes without padding: planar 4:2:0 at 640x480 needs 307200 + 2
    // x 76800 = 460800 bytes. A longer buffer is accepted and its tail ignored.
    const int needed = av_image_get_buffer_size(static_cast<AVPixelFormat>(layout), width, height, 1);
    if (needed <= 0 || size < needed) return result::kInvalid;

    MFrame frame = {};
    frame.type = ME_FRAME_VIDEO;
    // The record keeps the caller's format rather than layout, because ME_Input must still see
    // YV12 to exchange the chroma planes.
    frame.format = pixelFormat;
    frame.width = width;
    frame.height = height;
    frame.pts = pts;
    frame.reserved = reserved;
    // FFmpeg fills four entries here; the record's remaining planes stay null from its
    // initialisation.
    int linesize[4] = {};
    uint8_t* data[4] = {};
    if (av_image_fill_arrays(data, linesize, buffer, static_cast<AVPixelFormat>(layout), width,
                             height, 1) < 0) {
        return result::kInvalid;
    }
    for (int i = 0; i < 4; ++i) {
        frame.data[i] = data[i];
        frame.linesize[i] = linesize[i];
    }
    return ME_Input(handle, &frame);
}

TAVREL_API int ME_InputAudio(int handle, int sampleFormat, int channels, int sampleRate,
                             uint8_t* buffer, int size, int64_t pts) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(sampleFormat);
    const int bytesPerSample = av_get_bytes_per_sample(format);
    if (channels < 1 || sampleRate < 1 || !buffer || size <= 0 || bytesPerSample <= 0) {
        return result::kInvalid;
    }
    // An incomplete last sample is dropped: 1001 bytes of 16-bit stereo give 1001 / (2 x 2) = 250
    // samples per channel.
    const int samples = size / (channels * bytesPerSample);
    if (samples < 1) return result::kInvalid;
    // Planar sound takes one plane pointer per channel and the record has room for 8, so this must
    // precede the fill below. Interleaved sound uses one plane and may have more channels.
    if (av_sample_fmt_is_planar(format) && channels > 8) return result::kInvalid;

    MFrame frame = {};
    frame.type = ME_FRAME_AUDIO;
    frame.format = sampleFormat;
    frame.channels = channels;
    frame.sampleRate = sampleRate;
    frame.nbSamples = samples;
    frame.pts = pts;
    if (av_samples_fill_arrays(frame.data, frame.linesize, buffer, channels, samples, format, 1) < 0) {
        return result::kInvalid;
    }
    return ME_Input(handle, &frame);
}

TAVREL_API int ME_Start(int handle) {
    return withEncoder(handle, [](CTavrel& e) { return e.start(); });
}

TAVREL_API int ME_Stop(int handle) {
    return withEncoder(handle, [](CTavrel& e) { return e.stop(); });
}

TAVREL_API int ME_GetState(int handle, int* state) {
    if (!state) return result::kInvalid;
    return withEncoder(handle, [&](CTavrel& e) {
        *state = e.getState();
        return result::kOk;
    });
}

TAVREL_API int ME_SetOsd(int handle, int index, const OsdParam* param) {
    return withEncoder(handle, [&](CTavrel& e) { return e.setOsd(index, param); });
}

TAVREL_API int ME_ClearOsd(int handle) {
    return withEncoder(handle, [](CTavrel& e) { return e.clearOsd(); });
}

TAVREL_API int ME_EnableOsd(int handle, int enable) {
    return withEncoder(handle, [&](CTavrel& e) { return e.enableOsd(enable); });
}

TAVREL_API int ME_ImageGetBufferSize(int pixelFormat, int width, int height, int align) {
    // Rows are rounded up to align: at width 100 and align 32, a planar 4:2:0 luma row counts 128
    // bytes. ME_InputVideo reads its buffer with alignment 1, so a size meant for it should be
    // asked with 1.
    return av_image_get_buffer_size(static_cast<AVPixelFormat>(layoutFormat(pixelFormat)), width,
                                    height, align);
}

}  // extern "C"
