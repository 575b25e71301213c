#pragma once

// Ownership of FFmpeg objects, typed dictionary reads, the sharing copy of a frame and the
// translation between FFmpeg's codec numbers and the legacy numbers of files and peers.
//
// Threading: nothing here holds state; every function may run on any thread at once. An object
// handed in must not be changed by another thread during the call.
//
// Ownership rules:
// - Every packet comes from `Util::newPacket`/`Util::newSharedPacket` (av_packet_alloc) and is
//   released by `PacketDeleter` (av_packet_free, which unreferences its data first). Never put
//   a packet structure of any other origin into an `AVPacketPtr` or a shared owner with
//   `PacketDeleter`.
// - Every frame comes from av_frame_alloc (`Util::newFrame`, `Util::newSharedFrame`,
//   `Util::cloneFrame`) and is released by `AVFrameDeleter`.
// - Each unique_ptr alias below owns exactly one object and releases it with the matching
//   FFmpeg call; a null pointer is never passed on to FFmpeg.

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg {

// Frees the frame and drops its buffer references.
struct AVFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Unreferences the packet's data and side data, then frees the structure. Null is ignored.
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Drops one reference to a buffer; the buffer is freed (or goes back to its pool) with its last.
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

// Closes the codec and frees the context.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

// A demuxer context from avformat_open_input: closes its input and frees it.
struct InputFormatDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// A muxer context from avformat_alloc_output_context2: closes the I/O context that the owner
// opened with avio_open (not one of the caller's own, marked by AVFMT_FLAG_CUSTOM_IO), then
// frees the context and its streams. Writing the trailer stays the owner's job.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* context) const;
};

struct SwrContextDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

struct SwsContextDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Frees the graph together with every filter it holds.
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const {
        if (fifo) av_audio_fifo_free(fifo);
    }
};

struct DictionaryDeleter {
    void operator()(AVDictionary* dict) const { av_dict_free(&dict); }
};

// Frees the parameters together with their extra data.
struct CodecParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};

using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using AVBufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using AVFormatInputPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using AVAudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using AVDictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using AVCodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

// Shared packets and frames travel between engine components; their owners always carry
// `PacketDeleter` / `AVFrameDeleter` (made only by the factories below).
using SharedPacket = std::shared_ptr<AVPacket>;
using SharedFrame = std::shared_ptr<AVFrame>;

class Util {
public:
    virtual ~Util() = default;

    // The one packet factory: an empty packet from av_packet_alloc (no data, pts/dts unset).
    // Null when memory runs out.
    static AVPacketPtr newPacket();
    static SharedPacket newSharedPacket();

    // An empty frame from av_frame_alloc. Null when memory runs out.
    static AVFramePtr newFrame();
    static SharedFrame newSharedFrame();

    // Looks `key` up (whole key, letters compared without regard to case). Found: its value is
    // read into `value` as a decimal number (leading blanks skipped, reading stops at the first
    // character that cannot continue it; `value` unchanged when no number can be read) and the
    // answer is true. Not found, or a null dictionary or key: false, `value` untouched.
    static bool getDictValue(const AVDictionary* dict, const char* key, int& value);
    static bool getDictValue(const AVDictionary* dict, const char* key, int64_t& value);

    // A new frame referencing the source's buffers (shared, not copied) with its properties.
    // Null when the source is null or the reference cannot be made.
    static SharedFrame cloneFrame(const AVFrame* src);

    // Codec numbers written to or read from files and the wire use the legacy numbering, in
    // which every video codec from number 3 on sits one higher than FFmpeg's (a since removed
    // MPEG-2 variant held 3): H.264 is 28, HEVC 174, MPEG-4 part 2 13. Numbers 0 to 2 and all
    // audio, subtitle and other numbers (0x10000 and above) are the same in both. Negative
    // numbers pass through unchanged.
    static int toLegacyCodecId(int codecId);
    // The reverse; the removed MPEG-2 variant (3) reads as MPEG-2 video.
    static int fromLegacyCodecId(int legacyId);
};

}  // namespace ffmpeg
