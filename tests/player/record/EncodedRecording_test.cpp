// End to end: players play a generated clip through the real decoders and renders (dummy SDL
// drivers), and their encoded recorders write through the real encoder library into the
// process-wide store. The store's index lands in the current directory, so every test runs
// in a temporary one. Files are judged with libavformat and libavcodec.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Dorvane.h"
#include "Eventually.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "PlayerApi.h"
#include "Pranel.h"
#include "Sorvan.h"
#include "SorvanFactory.h"

namespace {

using rendertest::eventually;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kGop = 30;
constexpr int kBitrate = 1000000;
// Stopping frees the pictures the recorder has not encoded yet (at most its queue of 60): a
// recording long enough that what is left when the queue is dropped still shows two GOPs.
constexpr int kRecord_ms = 5000;
// Long enough that some pictures are left when the queue is dropped.
constexpr int kSomePictures_ms = 3000;

struct FileInfo {
    bool opened = false;
    int streams = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int profile = 0;          // of the parameter sets in the file's header (avcC)
    std::vector<bool> keys;  // per video packet, in file order
    std::vector<int64_t> dts;  // per video packet, in the stream's time base
};

FileInfo inspect(const std::string& path) {
    FileInfo info;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return info;
    ffmpeg::AVFormatInputPtr input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return info;
    info.opened = true;
    info.streams = static_cast<int>(context->nb_streams);
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return info;
    info.codec = context->streams[video]->codecpar->codec_id;
    info.width = context->streams[video]->codecpar->width;
    info.height = context->streams[video]->codecpar->height;
    const AVCodecParameters* parameters = context->streams[video]->codecpar;
    // avcC: version 1, then the profile of its sequence parameter set.
    if (parameters->extradata_size > 1 && parameters->extradata[0] == 1) info.profile = parameters->extradata[1];
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    while (av_read_frame(context, packet.get()) == 0) {
        if (packet->stream_index == video) {
            info.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
            info.dts.push_back(packet->dts);
        }
        av_packet_unref(packet.get());
    }
    return info;
}

// The first `count` decoded pictures of the file's video stream.
std::vector<ffmpeg::AVFramePtr> decode(const std::string& path, size_t count) {
    std::vector<ffmpeg::AVFramePtr> frames;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return frames;
    ffmpeg::AVFormatInputPtr input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return frames;
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return frames;
    const AVCodec* codec = avcodec_find_decoder(context->streams[video]->codecpar->codec_id);
    ffmpeg::AVCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), context->streams[video]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return frames;
    }
    ffmpeg::AVPacketPtr packet = ffmpeg::Util::newPacket();
    bool flushed = false;
    while (frames.size() < count) {
        if (!flushed) {
            const int rc = av_read_frame(context, packet.get());
            if (rc == 0 && packet->stream_index != video) {
                av_packet_unref(packet.get());
                continue;
            }
            avcodec_send_packet(decoder.get(), rc == 0 ? packet.get() : nullptr);
            flushed = rc != 0;
            av_packet_unref(packet.get());
        }
        for (;;) {
            ffmpeg::AVFramePtr frame = ffmpeg::Util::newFrame();
            if (avcodec_receive_frame(decoder.get(), frame.get()) != 0) break;
            frames.push_back(std::move(frame));
        }
        if (flushed) break;
    }
    if (frames.size() > count) frames.resize(count);
    return frames;
}

OsdParam textItem() {
    OsdParam item;
    std::memset(&item, 0, sizeof item);
    item.x = 16;
    item.y = 16;
    item.alpha = 255;
    item.bkColor = 0x000000FF;  // red: its V lies above anything the clip's pattern holds
    item.fontSize = 32;
    item.textColor = 0x00FFFFFF;
    item.type = OSD_TYPE_TEXT;
    std::strcpy(item.text, "REC 01");
    return item;
}

// Where the item draws on a width x height picture: the chroma samples it changes.
std::vector<std::pair<int, int>> overlayChroma(const OsdParam& item, int width, int height) {
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(width) * height, 128);
    std::vector<uint8_t> u(static_cast<size_t>(cw) * ch, 128);
    std::vector<uint8_t> v(static_cast<size_t>(cw) * ch, 128);
    const int renderer = osd_Create(1);
    osd_SetOverlay(renderer, 0, &item);
    osd_RenderYUV(renderer, width, height, y.data(), width, u.data(), cw, v.data(), cw);
    osd_Destroy(renderer);
    std::vector<std::pair<int, int>> changed;
    for (int row = 0; row < ch; ++row) {
        for (int col = 0; col < cw; ++col) {
            if (v[static_cast<size_t>(row) * cw + col] != 128) changed.emplace_back(col, row);
        }
    }
    return changed;
}

// Share of the overlay's chroma samples that show its red background in the picture; the clip
// itself never has V above 191.
double redShare(const AVFrame& frame, const std::vector<std::pair<int, int>>& where) {
    if (where.empty()) return 0;
    int red = 0;
    for (const auto& at : where) {
        red += frame.data[2][at.second * frame.linesize[2] + at.first] > 200 ? 1 : 0;
    }
    return static_cast<double>(red) / static_cast<double>(where.size());
}

// Steps of +4 and -4 pixels along rows (dx) or columns (dy) in the lower half of the
// picture, away from the overlay: the clip's gradient rises to the right and downwards.
struct Slopes {
    int rising = 0;
    int falling = 0;
};
Slopes slopes(const AVFrame& frame, int dx, int dy) {
    Slopes s;
    for (int y = frame.height / 2; y + dy < frame.height; y += 2) {
        for (int x = 0; x + dx < frame.width; x += 2) {
            const int a = frame.data[0][y * frame.linesize[0] + x];
            const int b = frame.data[0][(y + dy) * frame.linesize[0] + x + dx];
            const int step = b - a;
            if (step >= 2 && step <= 6) ++s.rising;
            if (step <= -2 && step >= -6) ++s.falling;
        }
    }
    return s;
}

class EncodedRecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { av::SorvanFactory::startup(); }
    static void TearDownTestSuite() { av::SorvanFactory::cleanup(); }

    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previousDir = cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        recordDir = dir.file("records");
        clip = dir.file("clip.mp4");
        testsupport::ClipSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.seconds = 10.0;
        ASSERT_TRUE(testsupport::writeClip(clip, spec));
    }

    void TearDown() override {
        // The store is the process's; later tests open it again in their own directory, where
        // this one, gone with its temporary directory, must not be listed any more.
        av::Dorvane::instance().removeRecordDir(recordDir.c_str());
        av::Dorvane::instance().close();
        ASSERT_EQ(chdir(previousDir.c_str()), 0);
    }

    // Opens the clip and plays it until its pictures have been shown for a while.
    static void play(av::Sorvan& player, const std::string& clip, const char* filter = nullptr) {
        ASSERT_EQ(player.open(clip.c_str(), nullptr), 0);
        if (filter) {
            ASSERT_EQ(player.setVideoFilter(filter), 0);
        }
        ASSERT_EQ(player.play(), 0);
        ASSERT_TRUE(eventually([&] { return player.getTime() >= 300; }));
    }

    // Lets the player play on for ms milliseconds of media time.
    static void playFor(av::Sorvan& player, int64_t ms) {
        const int64_t from = player.getTime();
        ASSERT_TRUE(eventually([&] { return player.getTime() >= from + ms; }));
    }

    // The index rows of files that are finished (their update has landed).
    static std::vector<av::StoreRecord> finishedRows(size_t count) {
        std::vector<av::StoreRecord> rows;
        const bool ok = eventually([&] {
            std::vector<av::StoreRecord> all(16);
            const int n = av::Dorvane::instance().findRecord(nullptr, 0, all.data(), static_cast<int>(all.size()));
            rows.clear();
            for (int i = 0; i < n; ++i) {
                if (all[i].stopTime > 0 && all[i].fileSize > 0) rows.push_back(all[i]);
            }
            return rows.size() >= count;
        });
        EXPECT_TRUE(ok) << "index rows of finished files";
        return rows;
    }

    testsupport::TempDir dir;
    std::string previousDir;
    std::string recordDir;
    std::string clip;
};

TEST_F(EncodedRecordingTest, RecordsTheOverlaidPicturesIntoAnIndexedMp4) {
    void* handle = player_create(nullptr);
    ASSERT_NE(handle, nullptr);
    // A handle is the address of its player.
    av::Sorvan& player = *static_cast<av::Sorvan*>(handle);

    const OsdParam item = textItem();
    player.createOsd(4);
    player.setOsd(0, &item);
    player.setEncodeStore(recordDir.c_str(), "cam", 60);
    player.setEncodeBitrate(kBitrate);
    play(player, clip);

    ASSERT_EQ(player.startEncodeRecord(), 0);
    EXPECT_TRUE(player.isRecording());
    EXPECT_EQ(player_isRecording(handle), 1);
    playFor(player, kRecord_ms);
    player.stopEncodeRecord();
    EXPECT_FALSE(player.isRecording());
    EXPECT_EQ(player_isRecording(handle), 0);
    player_destroy(handle);

    const std::vector<av::StoreRecord> rows = finishedRows(1);
    EXPECT_TRUE(std::filesystem::exists(dir.file("Dorvane.s3db"))) << "the index in the current directory";
    ASSERT_EQ(rows.size(), 1u);
    const av::StoreRecord& row = rows[0];
    EXPECT_STREQ(row.device, "cam");
    const std::string path = row.filePath;
    EXPECT_EQ(path.compare(0, recordDir.size() + 1, recordDir + "/"), 0) << path;
    EXPECT_EQ(std::string(row.fileName).compare(0, 4, "cam_"), 0) << row.fileName;
    EXPECT_EQ(path.substr(path.size() - 4), ".mp4");

    const FileInfo info = inspect(path);
    ASSERT_TRUE(info.opened) << path;
    EXPECT_EQ(info.streams, 1) << "video only";
    EXPECT_EQ(info.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(info.width, kWidth);
    EXPECT_EQ(info.height, kHeight);
    EXPECT_EQ(info.profile, FF_PROFILE_H264_MAIN) << "the file's parameter sets are those the stream was encoded with";
    ASSERT_GT(info.keys.size(), static_cast<size_t>(2 * kGop)) << "more than two GOPs of pictures";
    for (size_t i = 0; i < info.keys.size(); ++i) {
        EXPECT_EQ(info.keys[i], i % kGop == 0) << "picture " << i;
    }

    const std::vector<ffmpeg::AVFramePtr> frames = decode(path, 5);
    ASSERT_EQ(frames.size(), 5u);
    const std::vector<std::pair<int, int>> overlay = overlayChroma(item, kWidth, kHeight);
    ASSERT_FALSE(overlay.empty());
    for (const ffmpeg::AVFramePtr& frame : frames) {
        EXPECT_GT(redShare(*frame, overlay), 0.8) << "the overlay is burnt into the recording";
    }
}

TEST_F(EncodedRecordingTest, ARotatedPictureIsRecordedUprightAtItsRotatedSize) {
    std::unique_ptr<av::Sorvan, void (*)(av::Sorvan*)> player(av::SorvanFactory::create(nullptr),
                                                               &av::SorvanFactory::destroy);
    player->setEncodeStore(recordDir.c_str(), "cam", 60);
    // Turned a quarter clockwise: the clip's gradient then falls to the right and rises
    // downwards.
    play(*player, clip, "transpose=1");
    ASSERT_EQ(player->startEncodeRecord(), 0);
    playFor(*player, kSomePictures_ms);
    player->stopEncodeRecord();
    player.reset();

    const std::vector<av::StoreRecord> rows = finishedRows(1);
    ASSERT_EQ(rows.size(), 1u);
    const FileInfo info = inspect(rows[0].filePath);
    ASSERT_TRUE(info.opened);
    EXPECT_EQ(info.width, kHeight);
    EXPECT_EQ(info.height, kWidth);

    const std::vector<ffmpeg::AVFramePtr> frames = decode(rows[0].filePath, 1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0]->width, kHeight);
    const Slopes across = slopes(*frames[0], 4, 0);
    const Slopes down = slopes(*frames[0], 0, 4);
    EXPECT_GT(across.falling, 4 * across.rising) << across.falling << " / " << across.rising;
    EXPECT_GT(down.rising, 4 * down.falling) << down.rising << " / " << down.falling;
}

TEST_F(EncodedRecordingTest, SettingUpTheStoreAgainRecordsIntoTheNewDirectory) {
    const std::string firstDir = dir.file("first");
    std::unique_ptr<av::Sorvan, void (*)(av::Sorvan*)> player(av::SorvanFactory::create(nullptr),
                                                               &av::SorvanFactory::destroy);
    player->setEncodeStore(firstDir.c_str(), "cam", 60);
    player->setEncodeStore(recordDir.c_str(), "cam", 60);
    play(*player, clip);
    ASSERT_EQ(player->startEncodeRecord(), 0);
    playFor(*player, kSomePictures_ms);
    player->stopEncodeRecord();
    player.reset();

    const std::vector<av::StoreRecord> rows = finishedRows(1);
    av::Dorvane::instance().removeRecordDir(firstDir.c_str());
    ASSERT_EQ(rows.size(), 1u);
    const std::string path = rows[0].filePath;
    EXPECT_EQ(path.compare(0, recordDir.size() + 1, recordDir + "/"), 0) << path;
    EXPECT_TRUE(inspect(path).opened);
}

TEST_F(EncodedRecordingTest, ASeekBackDuringARecordingDoesNotEndTheFile) {
    std::unique_ptr<av::Sorvan, void (*)(av::Sorvan*)> player(av::SorvanFactory::create(nullptr),
                                                               &av::SorvanFactory::destroy);
    player->setEncodeStore(recordDir.c_str(), "cam", 60);
    play(*player, clip);
    ASSERT_TRUE(eventually([&] { return player->getTime() >= 2000; }));
    ASSERT_EQ(player->startEncodeRecord(), 0);
    playFor(*player, 1000);
    ASSERT_EQ(player->seek(500), 0);
    ASSERT_TRUE(eventually([&] { return player->getTime() < 2000; }));
    ASSERT_TRUE(eventually([&] { return player->getTime() >= 5000; }));
    player->stopEncodeRecord();
    player.reset();

    const std::vector<av::StoreRecord> rows = finishedRows(1);
    ASSERT_EQ(rows.size(), 1u);
    const FileInfo info = inspect(rows[0].filePath);
    ASSERT_TRUE(info.opened);
    // About a second before the seek and four and a half after it, less what the recorder had
    // not encoded when it stopped (at most its queue of 60); the muxer refuses every picture whose
    // time goes back, so without the seek folded in only the first second would be there.
    EXPECT_GE(info.keys.size(), 50u);
    for (size_t i = 1; i < info.dts.size(); ++i) {
        EXPECT_GT(info.dts[i], info.dts[i - 1]) << "packet " << i;
    }
}

TEST_F(EncodedRecordingTest, TwoPlayersRecordIntoOneChannelNameAndStopApart) {
    using PlayerPtr = std::unique_ptr<av::Sorvan, void (*)(av::Sorvan*)>;
    PlayerPtr first(av::SorvanFactory::create(nullptr), &av::SorvanFactory::destroy);
    PlayerPtr second(av::SorvanFactory::create(nullptr), &av::SorvanFactory::destroy);
    first->setEncodeStore(recordDir.c_str(), "cam", 60);
    second->setEncodeStore(recordDir.c_str(), "cam", 60);
    play(*first, clip);
    play(*second, clip);

    ASSERT_EQ(first->startEncodeRecord(), 0);
    ASSERT_EQ(second->startEncodeRecord(), 0);
    playFor(*first, kSomePictures_ms);
    first->stopEncodeRecord();
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(second->isRecording()) << "the other recorder's channel stays";
    playFor(*second, 1000);
    first.reset();
    EXPECT_TRUE(second->isRecording()) << "destroying a player leaves the other recording";
    playFor(*second, 500);
    second->stopEncodeRecord();
    second.reset();

    const std::vector<av::StoreRecord> rows = finishedRows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STRNE(rows[0].filePath, rows[1].filePath);
    for (const av::StoreRecord& row : rows) {
        SCOPED_TRACE(row.filePath);
        EXPECT_STREQ(row.device, "cam");
        const FileInfo info = inspect(row.filePath);
        ASSERT_TRUE(info.opened);
        EXPECT_EQ(info.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(info.width, kWidth);
        // How many depends on how far the recorder was behind when it stopped.
        EXPECT_GE(info.keys.size(), 1u);
        EXPECT_EQ(decode(row.filePath, 1).size(), 1u);
    }
}

// The host closes the process-wide store while players hold channels of it: one set up but not
// recording, one recording. Starting, stopping and destroying them afterwards is safe; the
// first cannot start, the second's file ended with the store.
TEST_F(EncodedRecordingTest, ClosingTheStoreUnderItsPlayersIsSafe) {
    using PlayerPtr = std::unique_ptr<av::Sorvan, void (*)(av::Sorvan*)>;
    PlayerPtr idle(av::SorvanFactory::create(nullptr), &av::SorvanFactory::destroy);
    PlayerPtr recording(av::SorvanFactory::create(nullptr), &av::SorvanFactory::destroy);
    idle->setEncodeStore(recordDir.c_str(), "c1", 60);
    recording->setEncodeStore(recordDir.c_str(), "c2", 60);
    play(*idle, clip);
    play(*recording, clip);
    ASSERT_EQ(recording->startEncodeRecord(), 0);
    playFor(*recording, 1000);

    av::Dorvane::instance().close();
    EXPECT_NE(idle->startEncodeRecord(), 0) << "its channel ended with the store";
    EXPECT_FALSE(idle->isRecording());
    idle->stopEncodeRecord();
    idle.reset();
    playFor(*recording, 300);
    recording->stopEncodeRecord();
    EXPECT_NE(recording->startEncodeRecord(), 0);
    recording.reset();

    ASSERT_TRUE(av::Dorvane::instance().open(nullptr));
    const std::vector<av::StoreRecord> rows = finishedRows(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0].device, "c2");
    EXPECT_TRUE(inspect(rows[0].filePath).opened);
}

}  // namespace
