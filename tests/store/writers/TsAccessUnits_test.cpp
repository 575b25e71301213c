// The TS writer hands FFmpeg's muxer H.264 packets that already carry what the muxer would put
// in front of them (an access unit delimiter, and the parameter sets before an IDR without
// them): the file must come out exactly as the muxer makes it from the packets as given.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "MediaWriterFactory.h"

namespace av {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int64_t kFrame_us = 40000;

struct Unit {
    std::vector<uint8_t> data;
    bool key;
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<uint8_t> kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab};
const std::vector<uint8_t> kPps = {0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80};
const std::vector<uint8_t> kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0x21, 0x10};
const std::vector<uint8_t> kSlice = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0x03, 0x44};
const std::vector<uint8_t> kShortSlice = {0, 0, 1, 0x41, 0x9a, 0x02, 0x03, 0x45};
const std::vector<uint8_t> kSei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};
const std::vector<uint8_t> kAud = {0, 0, 0, 1, 0x09, 0xf0};

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FFmpeg's muxer alone, given the stream as the store's writer declares it and each packet as
// it came (no buffer of its own).
void muxAlone(const std::string& path, const std::vector<Unit>& units, const std::vector<uint8_t>& extradata)
{
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()), 0);
    ffmpeg::AVFormatOutputPtr output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    ASSERT_NE(stream, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = kWidth;
    stream->codecpar->height = kHeight;
    stream->avg_frame_rate = AVRational{25, 1};
    stream->r_frame_rate = stream->avg_frame_rate;
    stream->time_base = AVRational{1, 90000};
    stream->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(extradata.begin(), extradata.end(), stream->codecpar->extradata);
    stream->codecpar->extradata_size = int(extradata.size());
    ASSERT_GE(avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(raw, nullptr), 0);
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    for (size_t i = 0; i < units.size(); ++i) {
        packet->data = const_cast<uint8_t*>(units[i].data.data());
        packet->size = int(units[i].data.size());
        packet->flags = units[i].key ? AV_PKT_FLAG_KEY : 0;
        packet->stream_index = 0;
        packet->pts = packet->dts = av_rescale_q(int64_t(i) * kFrame_us, AVRational{1, 1000000}, stream->time_base);
        packet->duration = i > 0 ? av_rescale_q(kFrame_us, AVRational{1, 1000000}, stream->time_base) : 0;
        ASSERT_GE(av_interleaved_write_frame(raw, packet.get()), 0) << i;
    }
    ASSERT_GE(av_write_trailer(raw), 0);
}

TEST(TsAccessUnits, FileIsTheMuxersOwnFromThePacketsAsGiven)
{
    const std::vector<uint8_t> sets = kSps + kPps;
    struct Row {
        const char* name;
        std::vector<uint8_t> extradata;
    };
    const Row rows[] = {
        {"Annex B parameter sets", sets},
        {"no parameter sets", {}},
    };
    // Key frames with and without their parameter sets, pictures with an SEI or a delimiter of
    // their own in front, a three-byte start code.
    const std::vector<Unit> units = {
        {sets + kIdr, true}, {kSlice, false},       {kSei + kSlice, false}, {kAud + kSlice, false},
        {kIdr, true},        {kSei + kIdr, true},   {kShortSlice, false},   {kAud + sets + kIdr, true},
        {kSlice, false},     {kIdr + kSlice, true}, {kSlice + kSlice, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        MFormat format{};
        format.codec = AV_CODEC_ID_H264;
        format.width = kWidth;
        format.height = kHeight;
        format.framerate = 25;
        format.vpropSize = int(row.extradata.size());
        format.vprop = const_cast<uint8_t*>(row.extradata.data());
        const std::string written = dir.file("writer.ts");
        MediaWriter* writer = MediaWriterFactory::create(MEDIA_FILE_TS);
        ASSERT_TRUE(writer->openFile(written.c_str(), &format));
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_TRUE(writer->writeVideoFrame(units[i].data.data(), int(units[i].data.size()),
                                                int64_t(i) * kFrame_us, units[i].key ? 1 : 0));
        }
        MediaWriterFactory::destroy(writer);

        const std::string alone = dir.file("alone.ts");
        muxAlone(alone, units, row.extradata);
        const std::vector<uint8_t> a = readFile(written);
        const std::vector<uint8_t> b = readFile(alone);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << a.size() << " bytes against " << b.size();
    }
}

}  // namespace
}  // namespace av
