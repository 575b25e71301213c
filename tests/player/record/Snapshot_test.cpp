/*
 * Saves small synthetic frames as BMP or JPEG and checks the files that result. BMP files are
 * compared byte by byte at computed offsets, while JPEG files are decoded again, because lossy
 * coding allows only comparison within a tolerance. The frames are built so that one property
 * shows at a time: line padding, luma range, colour matrix, pixel format or odd sizes. The last
 * tests cover the choice of format by file name, and failures, which must answer false and leave
 * nothing behind. Each test that writes regular files does so in its own temporary directory.
 */
#include "Snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FfmpegUtil.h"
#include "MediaFixtures.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using av::Snapshot;
using ffmpeg::AVFramePtr;

// A file that cannot be opened gives an empty vector, so a missing picture shows up as a failed
// size check.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads little-endian: 36 C0 12 00 gives 0x0012C036, which is 1228854. The top byte is widened to
// unsigned before the shift, since a value of 128 or more shifted by 24 would not fit an int. The
// caller must see to it that four bytes exist from `at`.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The returned pointer takes ownership of the frame that the fixture allocates.
AVFramePtr videoFrame(int width, int height, AVPixelFormat format, int index = 0) {
    return AVFramePtr(testsupport::makeVideoFrame(width, height, format, index));
}

// A planar 4:2:0 frame whose left half is `left` and right half `right` in luma, grey chroma.
AVFramePtr twoLevelFrame(int width, int height, AVPixelFormat format, uint8_t left, uint8_t right) {
    AVFramePtr f(av_frame_alloc());
    f->width = width;
    f->height = height;
    f->format = format;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    // Rows are addressed through `linesize`, which may be larger than the width because FFmpeg
    // aligns lines.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) f->data[0][y * f->linesize[0] + x] = x < width / 2 ? left : right;
    }
    // A chroma value of 128 means no colour, so the result depends on luma alone. Both chroma
    // planes have half the width and height, hence the even sizes used by the callers.
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < height / 2; ++y) std::memset(f->data[p] + y * f->linesize[p], 128, width / 2);
    }
    return f;
}

// Decodes a JPEG file back into a frame.
AVFramePtr decodeJpeg(const std::string& path) {
    const std::vector<uint8_t> bytes = readAll(path);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    ffmpeg::AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    ffmpeg::AVPacketPtr pkt = ffmpeg::Util::newPacket();
    // av_new_packet adds the zeroed padding that FFmpeg decoders may read past the data; handing
    // them the vector's own memory would lack it.
    if (av_new_packet(pkt.get(), static_cast<int>(bytes.size())) < 0) return nullptr;
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    AVFramePtr frame(av_frame_alloc());
    // A JPEG file is a single picture, so one packet in and one frame out is enough. A null result
    // tells the caller that decoding failed.
    if (avcodec_send_packet(ctx.get(), pkt.get()) < 0 || avcodec_receive_frame(ctx.get(), frame.get()) < 0) {
        return nullptr;
    }
    return frame;
}

TEST(Snapshot, BmpHeaderOf640x480HasTheGoldenFields) {
    testsupport::TempDir dir;
    const std::string path = dir.file("shot.bmp");
    AVFramePtr frame = videoFrame(640, 480, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(Snapshot::saveBmp(frame.get(), path.c_str()));

    const std::vector<uint8_t> file = readAll(path);
    // 640 * 480 pixels of 4 bytes are 1228800, plus 54 bytes of headers.
    ASSERT_EQ(file.size(), 1228854u);
    // Fields are little-endian: 80 02 is 0x0280, or 640, and 20 FE FF FF is 0xFFFFFE20, or -480 in
    // two's complement.
    const uint8_t expected[54] = {
        'B', 'M', 0x36, 0xC0, 0x12, 0x00,  // type, file size 1,228,854
        0, 0, 0, 0,                        // reserved
        54, 0, 0, 0,                       // pixel data offset
        40, 0, 0, 0,                       // info header size
        0x80, 0x02, 0, 0,                  // width 640
        0x20, 0xFE, 0xFF, 0xFF,            // height -480 (top-down)
        1, 0, 32, 0,                       // planes, bits per pixel
        0, 0, 0, 0, 0, 0, 0, 0,            // compression, image size
        0, 0, 0, 0, 0, 0, 0, 0,            // pixels per metre
        0, 0, 0, 0, 0, 0, 0, 0};           // colours used, important colours
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 54),
              std::vector<uint8_t>(expected, expected + 54));
    // Ties the size field to the dimensions by arithmetic, apart from the literal bytes above.
    EXPECT_EQ(le32(file, 2), 54u + 640u * 4u * 480u);
}

TEST(Snapshot, BmpOfPaddedBgraFrameDropsLinePadding) {
    testsupport::TempDir dir;
    const std::string path = dir.file("padded.bmp");
    const int width = 5, height = 3;
    AVFramePtr frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_BGRA;
    // Five BGRA pixels need 20 bytes, so asking for an alignment of 64 forces unused bytes at the
    // end of each line.
    ASSERT_GE(av_frame_get_buffer(frame.get(), 64), 0);
    // Without padding the test would pass whether or not the writer skips it.
    ASSERT_GT(frame->linesize[0], width * 4);
    // The pixel bytes run from 0 to 59 over the three rows, so none can be mistaken for the 0xEE
    // marker.
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < frame->linesize[0]; ++i) {
            // Pixel bytes count up; the padding is marked so it shows if written.
            frame->data[0][y * frame->linesize[0] + i] = i < width * 4 ? static_cast<uint8_t>(y * 20 + i) : 0xEE;
        }
    }
    ASSERT_TRUE(Snapshot::saveBmp(frame.get(), path.c_str()));

    const std::vector<uint8_t> file = readAll(path);
    // 54 + 20 * 3 = 114 bytes; writing whole lines with their padding would give more.
    ASSERT_EQ(file.size(), 54u + width * 4 * height);
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * 4; ++i) {
            // Rows must follow each other at exactly 20 bytes and in top-down order, as the source
            // has them.
            ASSERT_EQ(file[54 + y * width * 4 + i], y * 20 + i) << "row " << y << " byte " << i;
        }
    }
}

TEST(Snapshot, BmpConvertsLimitedRangeYuvToFullRangeBgra) {
    testsupport::TempDir dir;
    const std::string path = dir.file("levels.bmp");
    AVFramePtr frame = twoLevelFrame(16, 8, AV_PIX_FMT_YUV420P, 16, 235);  // video black | white
    ASSERT_TRUE(Snapshot::saveBmp(frame.get(), path.c_str()));
    const std::vector<uint8_t> file = readAll(path);
    ASSERT_EQ(file.size(), 54u + 16 * 4 * 8);
    // Offset 54 + 2 * 64 + 4 = 186, and for white 54 + 2 * 64 + 56 = 238. Both columns lie well
    // away from the step at column 8, where conversion could blend the two levels.
    const uint8_t* black = &file[54 + 2 * 16 * 4 + 1 * 4];   // row 2, column 1
    const uint8_t* white = &file[54 + 2 * 16 * 4 + 14 * 4];  // row 2, column 14
    // Video range maps 16 to 0 and 235 to 255. The margin of 2 leaves room for rounding, while
    // unconverted levels would be 16 and 235 and fail.
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(black[c], 2) << "channel " << c;
        EXPECT_GE(white[c], 253) << "channel " << c;
    }
    EXPECT_EQ(black[3], 255);  // opaque
}

TEST(Snapshot, JpegIsFullRangeWhateverTheSourceRange) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        AVPixelFormat format;
        AVColorRange range;
        uint8_t left, right;          // source luma
        int expectLeft, expectRight;  // luma decoded from the JPEG
    };
    // Limited luma is stretched by (Y - 16) * 255 / 219, which takes 16 to 0 and 235 to 255.
    // Full-range luma has to pass unchanged. In the last row the range is unspecified, but the
    // pixel format itself says full range.
    const Case cases[] = {
        {"limited yuv420p", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 16, 235, 0, 255},
        {"unspecified range is video range", AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, 16, 235, 0, 255},
        {"full-range yuv420p kept", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 16, 235, 16, 235},
        {"yuvj420p kept", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, 40, 200, 40, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".jpg");
        AVFramePtr frame = twoLevelFrame(64, 32, c.format, c.left, c.right);
        // Set after the frame is built, because the helper leaves the range unspecified.
        frame->color_range = c.range;
        ASSERT_TRUE(Snapshot::saveJpeg(frame.get(), path.c_str()));
        AVFramePtr decoded = decodeJpeg(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 64);
        EXPECT_EQ(decoded->height, 32);
        // Columns 4 and 60 are far from the step at column 32. That step also falls on a JPEG
        // block boundary, so each block is flat and loses little; the tolerance of 3 covers what
        // remains.
        EXPECT_NEAR(decoded->data[0][10 * decoded->linesize[0] + 4], c.expectLeft, 3);
        EXPECT_NEAR(decoded->data[0][10 * decoded->linesize[0] + 60], c.expectRight, 3);
    }
}

TEST(Snapshot, JpegOfHdVideoIsStoredInTheMatrixJpegReadersAssume) {
    // Pure red, video range, in the HD matrix (BT.709): Y 63, Cb 102, Cr 240.
    AVFramePtr frame(av_frame_alloc());
    frame->width = 32;
    frame->height = 16;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    const uint8_t levels[3] = {63, 102, 240};
    for (int p = 0; p < 3; ++p) {
        // The chroma planes of 4:2:0 hold half as many rows and bytes per row as luma.
        const int rows = p == 0 ? frame->height : frame->height / 2;
        const int bytes = p == 0 ? frame->width : frame->width / 2;
        for (int y = 0; y < rows; ++y) std::memset(frame->data[p] + y * frame->linesize[p], levels[p], bytes);
    }
    testsupport::TempDir dir;
    const std::string path = dir.file("red.jpg");
    // Stretching the range without changing the matrix would store Y as (63 - 16) * 255 / 219,
    // about 55, and Cb as about 98. Both lie outside the tolerances below, so the test tells the
    // two conversions apart.
    ASSERT_TRUE(Snapshot::saveJpeg(frame.get(), path.c_str()));
    AVFramePtr decoded = decodeJpeg(path);
    ASSERT_TRUE(decoded);
    // Pure red in full-range BT.601, what every JPEG reader turns back into red: Y 76, Cb 85.
    EXPECT_NEAR(decoded->data[0][8 * decoded->linesize[0] + 16], 76, 4);
    // Chroma is sampled at half the luma coordinates: row 4, column 8 is the same place as row 8,
    // column 16.
    EXPECT_NEAR(decoded->data[1][4 * decoded->linesize[1] + 8], 85, 4);
}

TEST(Snapshot, JpegOfOtherPixelFormatsIsConvertedAndComplete) {
    testsupport::TempDir dir;
    // These cover different chroma subsampling, interleaved chroma, packed colour and luma with no
    // chroma at all.
    for (AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA, AV_PIX_FMT_GRAY8}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        const std::string path = dir.file(std::string(av_get_pix_fmt_name(format)) + ".jpeg");
        // 98 and 66 are not multiples of 8 or 16, so the right and bottom blocks are only partly
        // filled, and halved chroma has the odd size 49 by 33.
        AVFramePtr frame = videoFrame(98, 66, format);
        ASSERT_TRUE(Snapshot::saveJpeg(frame.get(), path.c_str()));
        const std::vector<uint8_t> file = readAll(path);
        // Also keeps the indexes counted back from the end in range.
        ASSERT_GT(file.size(), 4u);
        EXPECT_EQ(file[0], 0xFF);
        EXPECT_EQ(file[1], 0xD8);  // start of image
        EXPECT_EQ(file[file.size() - 2], 0xFF);
        EXPECT_EQ(file[file.size() - 1], 0xD9);  // end of image
        AVFramePtr decoded = decodeJpeg(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 98);
    }
}

TEST(Snapshot, JpegReplacesALongerOldFileWhole) {
    testsupport::TempDir dir;
    const std::string path = dir.file("again.jpg");
    {
        // The inner scope closes the stream, so the old megabyte is on disk before the snapshot
        // replaces it.
        std::ofstream old(path, std::ios::binary);
        old << std::string(1 << 20, 'x');
    }
    AVFramePtr frame = videoFrame(32, 32, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(Snapshot::saveJpeg(frame.get(), path.c_str()));
    const std::vector<uint8_t> file = readAll(path);
    // Writing over the start without truncating would leave the length at 1048576 and the last
    // byte at 'x'.
    ASSERT_LT(file.size(), 1u << 20);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
}

TEST(Snapshot, ExtensionChoosesTheFormat) {
    testsupport::TempDir dir;
    // Has to exist beforehand, since a save into a missing directory fails.
    std::filesystem::create_directory(dir.file("dir.v1"));
    struct Case {
        const char* name;
        bool jpeg;
    };
    // JPEG is chosen for jpg and jpeg in any mix of case. Other extensions, and names without one,
    // fall back to BMP, so even a .png name holds BMP data.
    const Case cases[] = {
        {"a.jpg", true},   {"b.JPG", true},   {"c.Jpeg", true},   {"d.jPeG", true},
        {"e.png", false},  {"f.bmp", false},  {"noextension", false},
        {"g.tar.jpg", true},      // the last dot counts
        {"dir.v1/noext", false},  // a dot only in the directory: its "extension" holds the '/'
    };
    AVFramePtr frame = videoFrame(32, 16, AV_PIX_FMT_YUV420P);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(Snapshot::savePicture(frame.get(), path.c_str()));
        const std::vector<uint8_t> file = readAll(path);
        ASSERT_GE(file.size(), 2u);
        if (c.jpeg) {
            EXPECT_EQ(file[0], 0xFF);
            EXPECT_EQ(file[1], 0xD8);
        } else {
            EXPECT_EQ(file[0], 'B');
            EXPECT_EQ(file[1], 'M');
            // 54 + 32 * 4 * 16 = 2102 bytes: a whole BMP, not just its signature.
            EXPECT_EQ(file.size(), 54u + 32 * 4 * 16);
        }
    }
}

TEST(Snapshot, FailuresAnswerFalseAndLeaveNoFile) {
    testsupport::TempDir dir;
    AVFramePtr frame = videoFrame(32, 16, AV_PIX_FMT_YUV420P);
    AVFramePtr empty(av_frame_alloc());  // width 0
    AVFramePtr unknown = videoFrame(32, 16, AV_PIX_FMT_YUV420P);
    // Only the label changes; the planes stay allocated and are released with the frame as usual.
    unknown->format = AV_PIX_FMT_NONE;  // nothing can convert it

    // Both extensions are tried, so the BMP and the JPEG route each meet the same bad input.
    for (const char* name : {"x.bmp", "x.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        EXPECT_FALSE(Snapshot::savePicture(nullptr, path.c_str()));
        EXPECT_FALSE(Snapshot::savePicture(empty.get(), path.c_str()));
        EXPECT_FALSE(Snapshot::savePicture(unknown.get(), path.c_str()));
        EXPECT_FALSE(Snapshot::savePicture(frame.get(), nullptr));
        // Checked after all the refused calls, so a leftover from any of them shows here.
        EXPECT_FALSE(std::filesystem::exists(path));

        // The parent directory is not created on demand: the save fails instead.
        const std::string missingDir = dir.file(std::string("missing/") + name);
        EXPECT_FALSE(Snapshot::savePicture(frame.get(), missingDir.c_str()));
        EXPECT_FALSE(std::filesystem::exists(missingDir));
    }
    EXPECT_FALSE(Snapshot::saveBmp(empty.get(), dir.file("w0.bmp").c_str()));
    // Looks at the whole directory, so a leftover under any other name would be noticed too.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Snapshot, WriteErrorIsReportedAndADeviceIsNeverRemoved) {
    // On Linux this device opens normally and fails each write with a full-disk error, which
    // reaches the path where opening succeeded but the data could not be stored.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    AVFramePtr frame = videoFrame(64, 64, AV_PIX_FMT_YUV420P);
    EXPECT_FALSE(Snapshot::saveBmp(frame.get(), "/dev/full"));
    EXPECT_FALSE(Snapshot::saveJpeg(frame.get(), "/dev/full"));
    // Removing a failed picture must not extend to things that are not regular files. A run with
    // root rights could otherwise delete the device node.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

}  // namespace
