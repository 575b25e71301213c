/*
 * Checks the FFmpeg helpers: translating codec numbers in both directions, reading numbers from a
 * dictionary, and owning frames, packets and contexts. Sharing and release are observed through
 * the reference count of the underlying buffer, which rises when a second frame or packet refers
 * to the data and falls when one lets go. The last test creates one object for each kind of owner
 * and lets scopes end, so its release checks depend on a leak checker rather than on expectations.
 */
#include "FfmpegUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

namespace {

// Pairs the number in the FFmpeg headers being built against with the legacy number. The legacy
// side is written as literals, so a renumbered enum in another FFmpeg release cannot shift the
// expected values along with it.
struct CodecRow {
    const char* name;
    int ffmpegId;
    int legacyId;
};

// Every codec the system names, with the number files and peers use for it.
const CodecRow kCodecRows[] = {
    {"none", AV_CODEC_ID_NONE, 0},
    {"MPEG-2 video", AV_CODEC_ID_MPEG2VIDEO, 2},
    {"MJPEG", AV_CODEC_ID_MJPEG, 8},
    {"MPEG-4 part 2", AV_CODEC_ID_MPEG4, 13},
    {"H.264", AV_CODEC_ID_H264, 28},
    {"HEVC", AV_CODEC_ID_HEVC, 174},
    {"G.711 mu-law", AV_CODEC_ID_PCM_MULAW, 65542},
    {"G.711 A-law", AV_CODEC_ID_PCM_ALAW, 65543},
    {"MP3", AV_CODEC_ID_MP3, 86017},
    {"AAC", AV_CODEC_ID_AAC, 86018},
    {"AC-3", AV_CODEC_ID_AC3, 86019},
    {"Vorbis", AV_CODEC_ID_VORBIS, 86021},
    {"raw (not an FFmpeg codec)", 0x10101010, 0x10101010},
};

TEST(FfmpegUtilTest, LegacyCodecNumbersForEveryNamedCodec) {
    for (const CodecRow& row : kCodecRows) {
        SCOPED_TRACE(row.name);
        // Both directions are checked: HEVC must become 174 whatever value the enum has, and 174
        // must come back as HEVC.
        EXPECT_EQ(row.legacyId, ffmpeg::Util::toLegacyCodecId(row.ffmpegId));
        EXPECT_EQ(row.ffmpegId, ffmpeg::Util::fromLegacyCodecId(row.legacyId));
    }
}

TEST(FfmpegUtilTest, LegacyCodecNumbersRoundTripAndRemovedVariantReadsAsMpeg2) {
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d;
         d = avcodec_descriptor_next(d)) {
        // Walks every codec descriptor FFmpeg knows, so a clash shows up even for codecs missing
        // from the table: if two ids shared one legacy number, at least one of them would not come
        // back.
        const int legacy = ffmpeg::Util::toLegacyCodecId(d->id);
        ASSERT_EQ(d->id, ffmpeg::Util::fromLegacyCodecId(legacy)) << d->name;
        // Video stays video, audio stays audio.
        ASSERT_EQ(d->id < AV_CODEC_ID_FIRST_AUDIO, legacy < AV_CODEC_ID_FIRST_AUDIO) << d->name;
    }
    // Legacy number 3 is read but not produced for this codec: MPEG-2 video is written as 2, while
    // both 2 and 3 read back as it.
    EXPECT_EQ(AV_CODEC_ID_MPEG2VIDEO, ffmpeg::Util::fromLegacyCodecId(3));
    // A negative number passes through unchanged in both directions.
    EXPECT_EQ(-5, ffmpeg::Util::toLegacyCodecId(-5));
    EXPECT_EQ(-5, ffmpeg::Util::fromLegacyCodecId(-5));
}

class DictTest : public ::testing::Test {
protected:
    void SetUp() override {
        AVDictionary* d = nullptr;
        // The values cover leading spaces, digits followed by letters, no digits at all, and a
        // number too large for 32 bits.
        av_dict_set(&d, "probesize", "  250000", 0);
        av_dict_set(&d, "max_delay", "12abc", 0);
        av_dict_set(&d, "word", "abc", 0);
        av_dict_set(&d, "big", "5000000000", 0);
        // av_dict_set allocates the dictionary through the raw pointer, so the owner takes it over
        // once it is filled.
        dict_.reset(d);
    }
    ffmpeg::AVDictionaryPtr dict_;
};

TEST_F(DictTest, ReadsFoundValuesAndLeavesTargetWhenAbsentOrUnreadable) {
    // The target starts at a value that differs from the expected one, so a read that stored
    // nothing would be noticed.
    int64_t value64 = -1;
    EXPECT_TRUE(ffmpeg::Util::getDictValue(dict_.get(), "probesize", value64));
    EXPECT_EQ(250000, value64);

    value64 = -1;
    // Key lookup ignores case.
    EXPECT_TRUE(ffmpeg::Util::getDictValue(dict_.get(), "PROBESIZE", value64));
    EXPECT_EQ(250000, value64);

    value64 = -1;
    EXPECT_TRUE(ffmpeg::Util::getDictValue(dict_.get(), "big", value64));
    EXPECT_EQ(5000000000LL, value64);

    int value = -1;
    // Conversion stops at the first character that is not a digit, so "12abc" gives 12.
    EXPECT_TRUE(ffmpeg::Util::getDictValue(dict_.get(), "max_delay", value));
    EXPECT_EQ(12, value);

    value = 7;
    // True means that the key was found, not that a number was read: "abc" has no digits, so the
    // target keeps 7. Callers must therefore set a usable default beforehand.
    EXPECT_TRUE(ffmpeg::Util::getDictValue(dict_.get(), "word", value));
    EXPECT_EQ(7, value);

    value = 7;
    EXPECT_FALSE(ffmpeg::Util::getDictValue(dict_.get(), "missing", value));
    EXPECT_EQ(7, value);
    // The whole key must match; "probe" does not find "probesize".
    EXPECT_FALSE(ffmpeg::Util::getDictValue(dict_.get(), "probe", value));
    // A null dictionary or a null key counts as not found and leaves the target alone.
    EXPECT_FALSE(ffmpeg::Util::getDictValue(nullptr, "probesize", value));
    EXPECT_FALSE(ffmpeg::Util::getDictValue(dict_.get(), nullptr, value));
    EXPECT_EQ(7, value);

    // Nothing is taken out of the dictionary.
    EXPECT_EQ(4, av_dict_count(dict_.get()));
}

TEST(FfmpegUtilTest, CloneFrameSharesBuffersAndOutlivesSource) {
    AVFrame* src = av_frame_alloc();
    ASSERT_NE(nullptr, src);
    // av_frame_get_buffer works out the plane sizes from format, width and height, so these must
    // be set before it is called.
    src->format = AV_PIX_FMT_YUV420P;
    src->width = 64;
    src->height = 48;
    src->pts = 1234;
    ASSERT_EQ(0, av_frame_get_buffer(src, 0));
    std::memset(src->data[0], 0x5A, static_cast<size_t>(src->linesize[0]) * src->height);

    ffmpeg::SharedFrame clone = ffmpeg::Util::cloneFrame(src);
    ASSERT_TRUE(clone);
    EXPECT_EQ(src->data[0], clone->data[0]);
    // One reference belongs to the source and one to the clone, while the equal data pointers show
    // that no pixels were copied.
    EXPECT_EQ(2, av_buffer_get_ref_count(clone->buf[0]));
    EXPECT_EQ(1234, clone->pts);
    EXPECT_EQ(64, clone->width);

    av_frame_unref(src);
    av_frame_free(&src);
    // With the source freed, the clone's reference is the last one and keeps the pixels readable.
    EXPECT_EQ(1, av_buffer_get_ref_count(clone->buf[0]));
    EXPECT_EQ(0x5A, clone->data[0][0]);
    // Row 47, column 63 is the last pixel of the 64 by 48 luma plane. Rows are linesize bytes
    // apart, which may be more than the width.
    EXPECT_EQ(0x5A, clone->data[0][clone->linesize[0] * 47 + 63]);
}

TEST(FfmpegUtilTest, CloneFrameFailsForNullOrUnreferenceableSource) {
    EXPECT_FALSE(ffmpeg::Util::cloneFrame(nullptr));
    // A frame without format or buffers cannot be referenced.
    ffmpeg::AVFramePtr empty = ffmpeg::Util::newFrame();
    ASSERT_TRUE(empty);
    // The failure shows as an empty pointer, not as a frame without data.
    EXPECT_FALSE(ffmpeg::Util::cloneFrame(empty.get()));
}

TEST(FfmpegUtilTest, SharedPacketReleaseKeepsDataHeldByAnotherReference) {
    ffmpeg::SharedPacket shared = ffmpeg::Util::newSharedPacket();
    ASSERT_TRUE(shared);
    EXPECT_EQ(nullptr, shared->data);
    EXPECT_EQ(AV_NOPTS_VALUE, shared->pts);
    ASSERT_EQ(0, av_new_packet(shared.get(), 100));
    std::memset(shared->data, 0x33, 100);

    ffmpeg::AVPacketPtr other = ffmpeg::Util::newPacket();
    ASSERT_TRUE(other);
    ASSERT_EQ(0, av_packet_ref(other.get(), shared.get()));
    // The count covers packets that refer to the buffer: the shared one and this one.
    EXPECT_EQ(2, av_buffer_get_ref_count(other->buf));

    // Copying the pointer adds an owner of the same packet but no reference to its buffer, so the
    // count stays at 2 until the last owner has gone.
    ffmpeg::SharedPacket copy = shared;
    shared.reset();
    EXPECT_EQ(2, av_buffer_get_ref_count(other->buf));  // one owner remains
    copy.reset();
    // Resetting the last owner releases the shared packet and with it its buffer reference; the
    // other packet still holds the bytes.
    EXPECT_EQ(1, av_buffer_get_ref_count(other->buf));
    EXPECT_EQ(0x33, other->data[99]);

    // Null is ignored by the deleter.
    ffmpeg::PacketDeleter()(nullptr);
}

// Each owner releases its object; the leak checker of the sanitizer build sees any miss.
TEST(FfmpegUtilTest, OwnersReleaseTheirObjects) {
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ASSERT_NE(nullptr, codec);
        ffmpeg::AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
        ASSERT_TRUE(ctx);
        // An opened decoder holds more than the bare context, and the owner has to release that
        // too.
        ASSERT_EQ(0, avcodec_open2(ctx.get(), codec, nullptr));
    }
    {
        // The context is allocated but never opened, so its owner must cope with one that has no
        // input behind it.
        ffmpeg::AVFormatInputPtr in(avformat_alloc_context());
        ASSERT_TRUE(in);
    }
    {
        // The process id in the name keeps test programs running at the same time from using the
        // same file.
        const std::string path =
            (std::filesystem::temp_directory_path() /
             ("fnet_owner_" + std::to_string(::getpid()) + ".ts"))
                .string();
        AVFormatContext* raw = nullptr;
        ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()), 0);
        ffmpeg::AVFormatOutputPtr out(raw);
        ASSERT_NE(nullptr, avformat_new_stream(out.get(), nullptr));
        ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
        // Reset by hand so that the context is gone before its file is removed.
        out.reset();
        std::remove(path.c_str());
    }
    {
        SwrContext* raw = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // The output side comes first in this call: planar float at 48000 Hz, made from 16-bit
        // samples at 44100 Hz.
        ASSERT_EQ(0, swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP, 48000, &stereo,
                                         AV_SAMPLE_FMT_S16, 44100, 0, nullptr));
        ffmpeg::SwrContextPtr swr(raw);
        ASSERT_EQ(0, swr_init(swr.get()));
    }
    {
        ffmpeg::SwsContextPtr sws(sws_getContext(64, 48, AV_PIX_FMT_RGB24, 32, 24,
                                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                                 nullptr, nullptr));
        ASSERT_TRUE(sws);
    }
    {
        ffmpeg::AVFilterGraphPtr graph(avfilter_graph_alloc());
        ASSERT_TRUE(graph);
        // The graph owns the filters created in it, so the sink needs no owner of its own.
        AVFilterContext* sink = nullptr;
        ASSERT_GE(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                               nullptr, nullptr, graph.get()),
                  0);
    }
    {
        ffmpeg::AVAudioFifoPtr fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, 1024));
        ASSERT_TRUE(fifo);
        // An owner that was never given an object must also go out of scope without trouble.
        ffmpeg::AVAudioFifoPtr none;
    }
    {
        ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
        ASSERT_TRUE(frame);
        // For audio, the sample format, sample count and channel layout decide the buffer size and
        // must be set first.
        frame->format = AV_SAMPLE_FMT_S16;
        frame->nb_samples = 256;
        av_channel_layout_default(&frame->ch_layout, 2);
        ASSERT_EQ(0, av_frame_get_buffer(frame.get(), 0));
        ffmpeg::SharedFrame shared = ffmpeg::Util::newSharedFrame();
        ASSERT_TRUE(shared);
        // Both frames now refer to the same samples. At the end of the scope the later one is
        // released first, and each drops just its own reference.
        ASSERT_EQ(0, av_frame_ref(shared.get(), frame.get()));
    }
}

}  // namespace
