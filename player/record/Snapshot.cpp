#include "Snapshot.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "FfmpegUtil.h"
#include "FileUtil.h"
#include "StringUtil.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace av {

namespace {

constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpHeaderSize = kBmpFileHeaderSize + kBmpInfoHeaderSize;  // 54
constexpr uint32_t kBmpBytesPerPixel = 4;
constexpr uint16_t kBmpFileType = 0x4D42;  // "BM"

// Frame rate the JPEG encoder is told; one picture, so it only has to be valid.
constexpr AVRational kJpegTimeBase = {1, 25};

// A failed write must not leave a truncated picture behind; devices (a path such as /dev/full)
// are never removed.
void removePartialFile(const char* path) {
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISREG(info.st_mode)) {
        std::remove(path);
    }
}

// The "J" formats are full-range aliases of the plain ones; the scaler and the encoder take
// the plain format with the range given separately.
AVPixelFormat plainFormat(AVPixelFormat format, bool& fullRange) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

bool isFullRange(const AVFrame* frame) { return frame->color_range == AVCOL_RANGE_JPEG; }

// A new frame of the same size in `format` (line alignment 1), converted with a bilinear
// scaler; YUV sources are read in their own range and matrix, a YUV target is full range
// BT.601 when `fullRangeTarget` is set (what JPEG expects). Null when the scaler refuses.
ffmpeg::AVFramePtr convertFrame(const AVFrame* src, AVPixelFormat format, bool fullRangeTarget) {
    bool srcFull = isFullRange(src);
    const AVPixelFormat srcFormat = plainFormat(static_cast<AVPixelFormat>(src->format), srcFull);
    if (!sws_isSupportedInput(srcFormat) || !sws_isSupportedOutput(format)) {
        return nullptr;
    }
    // The ranges must be known before the scaler is initialised: with equal formats it
    // would otherwise settle on a plain copy and never convert the levels.
    ffmpeg::SwsContextPtr scaler(sws_alloc_context());
    if (!scaler) {
        return nullptr;
    }
    SwsContext* s = scaler.get();
    const std::pair<const char*, int64_t> options[] = {
        {"srcw", src->width},        {"srch", src->height},
        {"src_format", srcFormat},   {"src_range", srcFull ? 1 : 0},
        {"dstw", src->width},        {"dsth", src->height},
        {"dst_format", format},      {"dst_range", fullRangeTarget ? 1 : 0},
        {"sws_flags", SWS_BILINEAR},
    };
    for (const auto& option : options) {
        if (av_opt_set_int(s, option.first, option.second, 0) < 0) {
            return nullptr;
        }
    }
    if (sws_init_context(s, nullptr, nullptr) < 0) {
        return nullptr;
    }
    constexpr int kNeutralBrightness = 0;
    constexpr int kNeutralContrast = 1 << 16;
    constexpr int kNeutralSaturation = 1 << 16;
    sws_setColorspaceDetails(s, sws_getCoefficients(src->colorspace), srcFull ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), fullRangeTarget ? 1 : 0,
                             kNeutralBrightness, kNeutralContrast, kNeutralSaturation);

    ffmpeg::AVFramePtr dst = ffmpeg::Util::newFrame();
    if (!dst) {
        return nullptr;
    }
    dst->width = src->width;
    dst->height = src->height;
    dst->format = format;
    dst->pts = src->pts;
    dst->color_range = fullRangeTarget ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(dst.get(), 1) < 0) {
        return nullptr;
    }
    const int rows = sws_scale(s, src->data, src->linesize, 0, src->height, dst->data,
                               dst->linesize);
    if (rows <= 0) {
        return nullptr;
    }
    return dst;
}

// The frame as full-range planar YUV 4:2:0: a new reference when it already is one (a "J"
// frame relabelled), else a converted copy.
ffmpeg::AVFramePtr fullRangeYuv420(const AVFrame* frame) {
    bool full = isFullRange(frame);
    const AVPixelFormat format = plainFormat(static_cast<AVPixelFormat>(frame->format), full);
    if (format == AV_PIX_FMT_YUV420P && full) {
        ffmpeg::AVFramePtr ref = ffmpeg::Util::newFrame();
        if (!ref || av_frame_ref(ref.get(), frame) < 0) {
            return nullptr;
        }
        ref->format = AV_PIX_FMT_YUV420P;
        ref->color_range = AVCOL_RANGE_JPEG;
        return ref;
    }
    return convertFrame(frame, AV_PIX_FMT_YUV420P, true);
}

// Encodes one picture; null when the encoder is missing, refuses the picture or gives nothing.
ffmpeg::AVPacketPtr encodeJpeg(const AVFrame* picture, AVCodecID codecId,
                               ffmpeg::AVCodecContextPtr& encoder) {
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) {
        return nullptr;
    }
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) {
        return nullptr;
    }
    encoder->codec_type = AVMEDIA_TYPE_VIDEO;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->width = picture->width;
    encoder->height = picture->height;
    encoder->time_base = kJpegTimeBase;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    if (!packet || avcodec_send_frame(encoder.get(), picture) < 0 ||
        avcodec_send_frame(encoder.get(), nullptr) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        return nullptr;
    }
    return packet;
}

void putLe16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::array<uint8_t, kBmpHeaderSize> bmpHeader(uint32_t width, uint32_t height,
                                              uint32_t fileSize) {
    std::array<uint8_t, kBmpHeaderSize> h{};  // every field not set below is 0
    uint8_t* p = h.data();
    putLe16(p + 0, kBmpFileType);
    putLe32(p + 2, fileSize);
    putLe32(p + 10, kBmpHeaderSize);  // pixel data offset: no palette at 32 bits
    putLe32(p + 14, kBmpInfoHeaderSize);
    putLe32(p + 18, width);
    putLe32(p + 22, static_cast<uint32_t>(-static_cast<int32_t>(height)));  // top-down rows
    putLe16(p + 26, 1);                                                      // planes
    putLe16(p + 28, kBmpBytesPerPixel * 8);
    return h;
}

}  // namespace

bool Snapshot::savePicture(const AVFrame* frame, const char* path) {
    if (!frame || !path || frame->width == 0) {
        return false;
    }
    std::string head;
    std::string extension;
    comn::splitLast(path, '.', head, extension);
    comn::toLower(extension);
    if (extension == "jpeg" || extension == "jpg") {
        return saveJpeg(frame, path);
    }
    return saveBmp(frame, path);
}

bool Snapshot::saveJpeg(const AVFrame* frame, const char* path) {
    if (!frame || !path || frame->width <= 0 || frame->height <= 0) {
        return false;
    }
    const AVOutputFormat* muxer = av_guess_format("mjpeg", nullptr, nullptr);
    if (!muxer) {
        return false;
    }
    ffmpeg::AVFramePtr picture = fullRangeYuv420(frame);
    if (!picture) {
        return false;
    }
    // Encoding first: a picture that cannot be encoded creates no file.
    ffmpeg::AVCodecContextPtr encoder;
    ffmpeg::AVPacketPtr packet = encodeJpeg(picture.get(), muxer->video_codec, encoder);
    if (!packet) {
        return false;
    }

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, muxer, nullptr, path) < 0 || !raw) {
        return false;
    }
    ffmpeg::AVFormatOutputPtr output(raw);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) {
        return false;
    }
    stream->time_base = encoder->time_base;
    // Plain write (truncating): a read-write open would keep the tail of a longer old file.
    if (avio_open(&output->pb, path, AVIO_FLAG_WRITE) < 0) {
        return false;
    }
    packet->stream_index = stream->index;
    packet->pts = packet->dts = 0;
    bool ok = avformat_write_header(output.get(), nullptr) >= 0 &&
              av_write_frame(output.get(), packet.get()) >= 0 &&
              av_write_trailer(output.get()) >= 0;
    ok = avio_closep(&output->pb) >= 0 && ok;  // also reports a failed flush
    if (!ok) {
        removePartialFile(path);
    }
    return ok;
}

bool Snapshot::saveBmp(const AVFrame* frame, const char* path) {
    if (!frame || !path || frame->width <= 0 || frame->height <= 0) {
        return false;
    }
    ffmpeg::AVFramePtr converted;
    const AVFrame* picture = frame;
    if (frame->format != AV_PIX_FMT_BGRA) {
        converted = convertFrame(frame, AV_PIX_FMT_BGRA, true);
        if (!converted) {
            return false;
        }
        picture = converted.get();
    }
    const uint64_t rowBytes = static_cast<uint64_t>(picture->width) * kBmpBytesPerPixel;
    const uint64_t fileSize = kBmpHeaderSize + rowBytes * static_cast<uint64_t>(picture->height);
    if (fileSize > UINT32_MAX) {
        return false;  // the file size field cannot describe it
    }
    const auto header = bmpHeader(static_cast<uint32_t>(picture->width),
                                  static_cast<uint32_t>(picture->height),
                                  static_cast<uint32_t>(fileSize));

    comn::FilePtr file(fopen(path, "wb"));
    if (!file) {
        return false;
    }
    bool ok = fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    for (int y = 0; ok && y < picture->height; ++y) {
        const uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
        ok = fwrite(row, 1, rowBytes, file.get()) == rowBytes;
    }
    ok = fclose(file.release()) == 0 && ok;
    if (!ok) {
        removePartialFile(path);
    }
    return ok;
}

}  // namespace av
