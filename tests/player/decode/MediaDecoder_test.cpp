/*
 * Feeds encoded clips to the video and audio decoders and checks the frames that reach their
 * sinks. The video decoder queues packets and delivers from a thread of its own, so its tests wait
 * on the sink before they look. The audio decoder delivers inside input and drain, so its tests
 * can look as soon as the call returns. Calls go open, input, then drain or flush where needed,
 * and close. Times are microseconds, and at 25 pictures a second a picture's pts tells its place
 * in the clip.
 */
#include "CAudioDecoder.h"
#include "CVideoDecoder.h"
#include "MediaFixtures.h"
#include "MediaHelper.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// A wait ends as soon as its condition holds, so this length costs time only when frames fail to
// come.
constexpr auto kEventTimeout = std::chrono::seconds(60);

// Records every frame it is handed, and on which thread.
class RecordingSink : public av::MediaDecoderSink {
public:
    // Runs on whichever thread the decoder delivers from, while the test thread may be reading.
    // Frame and thread id are added under one lock, so both lists keep the same order and length.
    void onDecodeFrame(std::shared_ptr<AVFrame> frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }

    // INT64_MIN lets every frame count, including one without a time, since FFmpeg's
    // AV_NOPTS_VALUE is that same number.
    bool waitForCount(size_t count) { return waitForCount(count, INT64_MIN); }

    // Waits until `count` frames at or after minPts have come.
    bool waitForCount(size_t count, int64_t minPts) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested under the lock before the first sleep, so frames that came
        // before the call count and no wake-up is lost. The answer is false only if the time runs
        // out with too few frames.
        return changed_.wait_for(lock, kEventTimeout, [&] {
            size_t seen = 0;
            for (const auto& frame : frames_) {
                if (frame->pts >= minPts) ++seen;
            }
            return seen >= count;
        });
    }

    // Returns a copy of the list, so the caller can walk it without the lock while more frames
    // arrive. The frames themselves are shared, not copied.
    std::vector<std::shared_ptr<AVFrame>> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<AVFrame>> frames_;
    std::vector<std::thread::id> threads_;
};

std::shared_ptr<AVPacket> toPacket(const std::vector<uint8_t>& data, int64_t pts, int64_t dts, bool key) {
    std::shared_ptr<AVPacket> packet = ffmpeg::Util::newSharedPacket();
    // av_new_packet allocates the payload with the zeroed padding that FFmpeg's decoders may read
    // past the end. Pointing the packet at the vector would lack that padding and dangle once the
    // vector is gone.
    if (av_new_packet(packet.get(), static_cast<int>(data.size())) != 0) return nullptr;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(packet->data, data.data(), data.size());
    packet->pts = pts;
    packet->dts = dts;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

std::shared_ptr<AVPacket> toPacket(const testsupport::EncodedPacket& encoded) {
    return toPacket(encoded.data, encoded.pts_us, encoded.dts_us, encoded.key);
}

av::MediaFormat h264Format(const testsupport::ClipSpec& spec) {
    av::MediaFormat format;
    format.codec = AV_CODEC_ID_H264;
    format.width = spec.width;
    format.height = spec.height;
    const std::vector<uint8_t> extra = testsupport::h264Extradata(spec);
    format.setVideoProp(extra.data(), static_cast<unsigned>(extra.size()));
    return format;
}

std::vector<int64_t> ptsOf(const std::vector<std::shared_ptr<AVFrame>>& frames) {
    std::vector<int64_t> pts;
    for (const auto& frame : frames) pts.push_back(frame->pts);
    return pts;
}

TEST(MediaDecoderTest, OpenFailsWithoutADecoder) {
    const struct {
        const char* name;
        // 0 is AV_CODEC_ID_NONE, and FFmpeg has no decoder for the other number. Channels and
        // sample rate are valid, so only the codec can cause the failure.
        int codec;
    } cases[] = {{"no codec", 0}, {"unknown codec", 987654}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        av::MediaFormat format;
        format.codec = c.codec;
        format.audioCodec = c.codec;
        format.channels = 2;
        format.sampleRate = 8000;
        av::CVideoDecoder video;
        av::CAudioDecoder audio;
        av::MediaDecoder* decoders[] = {&video, &audio};
        for (av::MediaDecoder* decoder : decoders) {
            EXPECT_EQ(decoder->open(format), av::result::kMissing);
            EXPECT_FALSE(decoder->isOpen());
            av::FrameFormat frameFormat;
            // Filled with 7 beforehand to show that a refused query leaves the caller's values
            // alone.
            frameFormat.width = 7;
            frameFormat.channels = 7;
            EXPECT_FALSE(decoder->getFrameFormat(frameFormat));
            EXPECT_EQ(frameFormat.width, 7);
            EXPECT_EQ(frameFormat.channels, 7);
        }
    }
}

TEST(MediaDecoderTest, EmptyPacketIsInvalid) {
    testsupport::ClipSpec spec;
    av::CVideoDecoder video;
    av::CAudioDecoder audio;
    // Null is refused as invalid even while the decoder is closed; a real packet given to a closed
    // video decoder gets kMissing instead, as the next test shows.
    EXPECT_EQ(video.input(nullptr), av::result::kInvalid);
    EXPECT_EQ(audio.input(nullptr), av::result::kInvalid);
    ASSERT_EQ(video.open(h264Format(spec)), av::result::kOk);
    EXPECT_EQ(video.input(nullptr), av::result::kInvalid);
}

// No thread takes up packets given to a closed video decoder: they are refused, not kept.
TEST(MediaDecoderTest, AClosedVideoDecoderKeepsNoPackets) {
    av::CVideoDecoder video;
    std::shared_ptr<AVPacket> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    EXPECT_EQ(video.input(packet), av::result::kMissing);
    EXPECT_FALSE(video.hasQueuedPackets());
}

// A two-second B-frame clip (50 pictures, a key frame every 25) and an open decoder on it.
class BFrameClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        spec_.bframes = true;
        spec_.seconds = 2.0;
        packets_ = testsupport::encodeH264(spec_);
        ASSERT_EQ(packets_.size(), 50u);
        // The seek tests restart at packet 25. Only a key frame can be decoded without the
        // pictures before it.
        ASSERT_TRUE(packets_[25].key);
        ASSERT_EQ(decoder_.open(h264Format(spec_)), av::result::kOk);
    }

    // Queues packets [from, to) of the clip.
    void feed(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            // A failed ASSERT leaves feed only, not the test that called it; the failure is still
            // recorded.
            ASSERT_EQ(decoder_.input(toPacket(packets_[i])), av::result::kOk);
        }
    }

    testsupport::ClipSpec spec_;
    std::vector<testsupport::EncodedPacket> packets_;
    // Declared before the decoder that holds its address: members are destroyed in reverse order,
    // so the decoder goes first and cannot call a dead sink.
    RecordingSink sink_;
    av::CVideoDecoder decoder_{&sink_};
};

TEST_F(BFrameClipTest, FramesArriveOnTheDecoderThreadInPresentationOrder) {
    EXPECT_TRUE(decoder_.isOpen());

    // Known before the first picture: the size from the media format.
    av::FrameFormat before;
    ASSERT_TRUE(decoder_.getFrameFormat(before));
    EXPECT_EQ(before.width, 320);
    EXPECT_EQ(before.height, 240);

    feed(0, packets_.size());
    // The codec keeps a few pictures back for reordering; the rest must come out.
    ASSERT_TRUE(sink_.waitForCount(packets_.size() - 4));
    // Closing ends the decoder thread, so the lists read below no longer grow.
    decoder_.close();
    EXPECT_FALSE(decoder_.isOpen());

    const auto frames = sink_.frames();
    for (const auto& id : sink_.threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    const std::vector<int64_t> pts = ptsOf(frames);
    // B-frame packets are queued in decoding order, where times jump back and forth. The frames
    // must come out as 0, 40000, 80000 and so on without a gap; the last few may be missing,
    // because nothing drained the codec.
    for (size_t i = 0; i < pts.size(); ++i) {
        SCOPED_TRACE(i);
        // Frame i is shown at i / 25 s.
        EXPECT_EQ(pts[i], int64_t(i) * 40000);
        EXPECT_TRUE(av::MediaHelper::isVideoFrame(frames[i]));
        EXPECT_EQ(frames[i]->width, 320);
    }
}

TEST(CVideoDecoderTest, FrameFormatFollowsTheDecodedPictures) {
    testsupport::ClipSpec spec;
    spec.width = 352;
    spec.height = 288;
    spec.seconds = 0.4;
    const auto packets = testsupport::encodeH264(spec);
    RecordingSink sink;
    av::CVideoDecoder decoder(&sink);
    av::MediaFormat format = h264Format(spec);
    format.width = 0;  // the media format does not know the size
    format.height = 0;
    ASSERT_EQ(decoder.open(format), av::result::kOk);
    for (const auto& encoded : packets) {
        decoder.input(toPacket(encoded));
    }
    // One delivered frame proves that a picture was decoded, so the size read next can come from
    // it and not from the zeros in the media format.
    ASSERT_TRUE(sink.waitForCount(1));
    av::FrameFormat after;
    ASSERT_TRUE(decoder.getFrameFormat(after));
    EXPECT_EQ(after.width, 352);
    EXPECT_EQ(after.height, 288);
    EXPECT_EQ(after.pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(after.channels, 0);  // audio fields are not the video decoder's
}

TEST_F(BFrameClipTest, AfterFlushOnlyNewPicturesFollow) {
    constexpr size_t kBeforeSeek = 10;
    feed(0, kBeforeSeek);
    // Flush while pictures from before the seek are still inside the codec.
    ASSERT_TRUE(sink_.waitForCount(5));
    decoder_.flush();
    // Packet 25 starts at 25 * 40000 = 1000000, so that time separates pictures before the seek
    // from those after it.
    feed(25, packets_.size());
    // 25 packets went in, but the codec may keep some of them back, so 20 are enough.
    ASSERT_TRUE(sink_.waitForCount(20, 1000000));
    decoder_.close();

    const std::vector<int64_t> pts = ptsOf(sink_.frames());
    size_t beforeSeek = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        SCOPED_TRACE(i);
        if (pts[i] < 1000000) ++beforeSeek;
        if (i > 0) {
            // Every old time lies below 1000000, so an old picture arriving after a new one would
            // be a step back and fail here.
            EXPECT_GT(pts[i], pts[i - 1]);
        }
    }
    // Nothing from before the seek follows the new pictures, and the new ones all come.
    EXPECT_LE(beforeSeek, kBeforeSeek);
    EXPECT_GE(pts.size() - beforeSeek, 20u);
}

// The codec keeps the last pictures back for reordering until it is told that no more come;
// after that it must take the next run of packets (a seek back, a replay) as usual.
TEST_F(BFrameClipTest, DrainLetsOutEveryPictureAndDecodingGoesOnAfterIt) {
    decoder_.drain();  // nothing decoded yet: nothing to let out, nothing broken
    constexpr size_t kRuns = 3;
    for (size_t run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        // Run 1 follows a drain directly and run 2 follows a drain and a flush, so both ways of
        // going on are covered.
        if (run == 2) {
            decoder_.flush();  // a seek after the end
        }
        feed(0, packets_.size());
        decoder_.drain();
        // No allowance for held pictures here: after a drain all 50 of the run must have come.
        ASSERT_TRUE(sink_.waitForCount((run + 1) * packets_.size()));
    }
    decoder_.close();

    const auto frames = sink_.frames();
    ASSERT_EQ(frames.size(), kRuns * packets_.size());
    for (const auto& id : sink_.threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Times start again with each run: frame 49 is at 1960000 and frame 50 at 0.
        EXPECT_EQ(frames[i]->pts, int64_t(i % packets_.size()) * 40000);
    }
}

// A flush that comes before the thread reached a queued drain drops the drain with the packets.
TEST_F(BFrameClipTest, FlushAfterDrainStartsCleanly) {
    feed(0, 10);
    decoder_.drain();
    // Nothing waits between feed, drain and flush, so the thread may have reached any point, even
    // the drain itself. The checks below have to hold for every such timing.
    decoder_.flush();
    feed(25, packets_.size());
    decoder_.drain();
    // The second drain lets out the pictures held for reordering, so all 25 can be expected.
    ASSERT_TRUE(sink_.waitForCount(25, 1000000));
    decoder_.close();

    const std::vector<int64_t> pts = ptsOf(sink_.frames());
    std::vector<int64_t> afterSeek;
    for (size_t i = 0; i < pts.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_GT(pts[i], pts[i - 1]) << "nothing from before the seek follows the new pictures";
        }
        // Pictures from before the flush may or may not have come out, so they are left aside and
        // only the new ones are counted.
        if (pts[i] >= 1000000) afterSeek.push_back(pts[i]);
    }
    ASSERT_EQ(afterSeek.size(), 25u);
    for (size_t i = 0; i < afterSeek.size(); ++i) {
        EXPECT_EQ(afterSeek[i], int64_t(25 + i) * 40000);
    }
}

// A picture that passed the flush check just before a flush must not reach the sink after
// flush() returned: the player flushes its renders right after, and a late picture of the
// old position would be shown with the new times.
TEST(CVideoDecoderTest, FlushWaitsForAPictureBeingHandedOver) {
    testsupport::ClipSpec spec;
    spec.seconds = 0.2;
    const auto packets = testsupport::encodeH264(spec);
    ASSERT_FALSE(packets.empty());

    // Blocks the decoder thread inside the first hand-over, so that a flush is sure to meet a
    // picture on its way to the sink.
    class HoldingSink : public av::MediaDecoderSink {
    public:
        void onDecodeFrame(std::shared_ptr<AVFrame>) override {
            std::unique_lock<std::mutex> lock(mutex);
            // Later pictures return at once, so only one hand-over is ever held and close is not
            // delayed by more.
            if (held) return;
            // Tells the test thread that the hand-over is under way; the flush starts only after
            // this.
            held = true;
            changed.notify_all();
            // Hold the first picture until the flush has returned, or a while when the flush
            // (correctly) cannot return before this hand-off ends.
            changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return flushReturned; });
            // Waiting gives up the mutex, so the flusher can set its flag. If flush waits for this
            // call, the 300 ms run out and the flag is still false; true means that flush returned
            // while the picture was being delivered.
            deliveredAfterFlush = flushReturned;
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool flushReturned = false;
        bool deliveredAfterFlush = false;
    } sink;

    av::CVideoDecoder decoder(&sink);
    ASSERT_EQ(decoder.open(h264Format(spec)), av::result::kOk);
    decoder.input(toPacket(packets[0]));
    {
        std::unique_lock<std::mutex> lock(sink.mutex);
        ASSERT_TRUE(sink.changed.wait_for(lock, kEventTimeout, [&] { return sink.held; }));
    }
    std::thread flusher([&] {
        decoder.flush();
        // The flag is set only once flush is back, and under the sink's mutex, so the waiting sink
        // sees it reliably.
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.flushReturned = true;
        sink.changed.notify_all();
    });
    flusher.join();
    // With the decoder thread ended, the result can be read without the sink's mutex.
    decoder.close();
    EXPECT_FALSE(sink.deliveredAfterFlush);
}

// A host may push a record without bytes; FFmpeg would take such a packet as the end of
// the stream and refuse everything after it.
TEST(CVideoDecoderTest, EmptyPacketDoesNotEndDecoding) {
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    const auto packets = testsupport::encodeH264(spec);
    ASSERT_EQ(packets.size(), 25u);

    RecordingSink sink;
    av::CVideoDecoder decoder(&sink);
    ASSERT_EQ(decoder.open(h264Format(spec)), av::result::kOk);
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i == 5) {
            // The video decoder accepts the empty packet and answers kOk; the audio decoder
            // answers -1 in the same case.
            ASSERT_EQ(decoder.input(ffmpeg::Util::newSharedPacket()), av::result::kOk);
        }
        ASSERT_EQ(decoder.input(toPacket(packets[i])), av::result::kOk);
    }
    // Only pictures 23 and 24 of the 25 are this late (920000 and 960000). Seeing one shows that
    // decoding went on well past the empty packet; one picture may still be held back.
    ASSERT_TRUE(sink.waitForCount(1, 23 * 40000));
    decoder.close();
}

TEST(CVideoDecoderTest, CloseWithoutPacketsEndsTheWaitingThread) {
    testsupport::ClipSpec spec;
    RecordingSink sink;
    av::CVideoDecoder decoder(&sink);
    // With no packets the thread has nothing to do but wait, and close must wake it or never
    // return. Repeating the round shows that the same object can be opened again after a close.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(decoder.open(h264Format(spec)), av::result::kOk);
        EXPECT_TRUE(decoder.isRunning());
        decoder.close();
        EXPECT_FALSE(decoder.isRunning());
        EXPECT_FALSE(decoder.isOpen());
    }
    EXPECT_TRUE(sink.frames().empty());
}

// Seven-byte ADTS header (no CRC) for one AAC-LC frame of `payload` bytes.
std::vector<uint8_t> adtsFrame(const std::vector<uint8_t>& payload, int rateIndex, int channels) {
    // The length field counts the header too. It has 13 bits, so the payload can be at most 8184
    // bytes.
    const size_t length = payload.size() + 7;
    // The length is spread over three bytes: its top 2 bits, the middle 8 and the low 3. A payload
    // of 200 bytes at rate index 4 with 2 channels has length 207, giving FF F1 50 80 19 FF FC.
    std::vector<uint8_t> out = {0xFF,
                                0xF1,
                                static_cast<uint8_t>((1 << 6) | (rateIndex << 2) | (channels >> 2)),
                                static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
                                static_cast<uint8_t>((length >> 3) & 0xFF),
                                static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                                0xFC};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Without the config bytes the AAC decoder must learn the stream's layout from ADTS headers, which
// is why the two-frame test wraps its payloads in them.
av::MediaFormat aacFormat(const testsupport::ClipSpec& spec, bool withConfig) {
    av::MediaFormat format;
    format.audioCodec = AV_CODEC_ID_AAC;
    format.channels = spec.channels;
    format.sampleRate = spec.sampleRate;
    if (withConfig) {
        const auto config = testsupport::aacExtradata(spec);
        format.setAudioConfig(config.data(), static_cast<unsigned>(config.size()));
    }
    return format;
}

TEST(CAudioDecoderTest, DecodesOnTheCallersThread) {
    testsupport::ClipSpec spec;
    spec.seconds = 0.5;
    const auto packets = testsupport::encodeAudio(spec);
    ASSERT_GT(packets.size(), 10u);

    RecordingSink sink;
    av::CAudioDecoder decoder(&sink);
    ASSERT_EQ(decoder.open(aacFormat(spec, true)), av::result::kOk);
    av::FrameFormat format;
    // The audio format is known right after open, before any packet; the video size stays at zero.
    ASSERT_TRUE(decoder.getFrameFormat(format));
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.sampleFormat, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(format.width, 0);

    for (const auto& encoded : packets) {
        ASSERT_EQ(decoder.input(toPacket(encoded)), av::result::kOk);
    }
    // No waiting is needed: the frames were delivered before each input call returned.
    const auto frames = sink.frames();
    // Up to two packets may go without a frame of their own, as nothing drains the codec here.
    ASSERT_GE(frames.size(), packets.size() - 2);
    for (const auto& id : sink.threads()) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(av::MediaHelper::isAudioFrame(frames[i]));
        EXPECT_EQ(frames[i]->ch_layout.nb_channels, 2);
        // An unspecified order would give only the number of channels, not which speaker each
        // belongs to.
        EXPECT_NE(frames[i]->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);
        if (i > 0) {
            EXPECT_GT(frames[i]->pts, frames[i - 1]->pts);
        }
    }
}

TEST(CAudioDecoderTest, PacketHoldingTwoFramesGivesTwoCalls) {
    testsupport::ClipSpec spec;
    spec.seconds = 0.5;
    const auto packets = testsupport::encodeAudio(spec);
    ASSERT_GT(packets.size(), 4u);
    // 44100 Hz is sampling-frequency index 4.
    std::vector<uint8_t> both = adtsFrame(packets[0].data, 4, spec.channels);
    const std::vector<uint8_t> second = adtsFrame(packets[1].data, 4, spec.channels);
    // Both ADTS frames lie back to back in one packet, so a single input call has to go on
    // decoding until the packet is used up.
    both.insert(both.end(), second.begin(), second.end());

    RecordingSink sink;
    av::CAudioDecoder decoder(&sink);
    ASSERT_EQ(decoder.open(aacFormat(spec, false)), av::result::kOk);
    ASSERT_EQ(decoder.input(toPacket(both, 0, 0, true)), av::result::kOk);
    const auto frames = sink.frames();
    ASSERT_EQ(frames.size(), 2u);
    // An AAC-LC frame normally holds 1024 samples; one merged frame of 2048 would fail here.
    EXPECT_EQ(frames[0]->nb_samples, 1024);
    EXPECT_EQ(frames[1]->nb_samples, 1024);
}

TEST(CAudioDecoderTest, UndecodablePacketCallsNoSink) {
    testsupport::ClipSpec spec;
    RecordingSink sink;
    av::CAudioDecoder decoder(&sink);
    ASSERT_EQ(decoder.open(aacFormat(spec, false)), av::result::kOk);
    // Zeros contain no ADTS sync bits and the format carries no config, so the decoder finds no
    // usable frame.
    const std::vector<uint8_t> garbage(64, 0x00);
    EXPECT_EQ(decoder.input(toPacket(garbage, 0, 0, true)), -1);
    EXPECT_TRUE(sink.frames().empty());

    decoder.close();
    EXPECT_FALSE(decoder.isOpen());
    // Closed: nothing decodes.
    EXPECT_EQ(decoder.input(toPacket(garbage, 0, 0, true)), -1);
}

TEST(CAudioDecoderTest, EmptyPacketDecodesNothingAndLaterPacketsStillDo) {
    testsupport::ClipSpec spec;
    spec.seconds = 0.5;
    const auto packets = testsupport::encodeAudio(spec);
    ASSERT_GT(packets.size(), 10u);

    RecordingSink sink;
    av::CAudioDecoder decoder(&sink);
    ASSERT_EQ(decoder.open(aacFormat(spec, true)), av::result::kOk);
    // Five packets go in first, so the empty ones arrive in the middle of a running stream.
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(decoder.input(toPacket(packets[i])), av::result::kOk);
    }
    const size_t before = sink.frames().size();
    EXPECT_EQ(decoder.input(ffmpeg::Util::newSharedPacket()), -1);
    // Unlike the packet above, this one went through av_new_packet with a size of zero; both count
    // as empty.
    EXPECT_EQ(decoder.input(toPacket({}, 0, 0, false)), -1);
    EXPECT_EQ(sink.frames().size(), before);
    for (size_t i = 5; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(decoder.input(toPacket(packets[i])), av::result::kOk);
    }
    // The same bound as in the run without empty packets: they must not cost any frames.
    EXPECT_GE(sink.frames().size(), packets.size() - 2);
}

// After the end of the stream the decoder must not stay in its drained state: a seek back or a
// replay decodes like the first run.
TEST(CAudioDecoderTest, DrainHandsItsFramesOverAtOnceAndLaterPacketsStillDecode) {
    testsupport::ClipSpec spec;
    spec.seconds = 0.5;
    const auto packets = testsupport::encodeAudio(spec);
    ASSERT_GT(packets.size(), 10u);

    RecordingSink sink;
    av::CAudioDecoder decoder(&sink);
    decoder.drain();  // closed: nothing happens
    ASSERT_EQ(decoder.open(aacFormat(spec, true)), av::result::kOk);
    std::vector<size_t> perRun;
    // The second run follows the drain with no flush or new open between, and its packet times
    // start over.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const size_t before = sink.frames().size();
        for (const auto& encoded : packets) {
            ASSERT_EQ(decoder.input(toPacket(encoded)), av::result::kOk);
        }
        decoder.drain();
        // The count is taken right after drain, so frames that drain delivers must be in the sink
        // when it returns.
        perRun.push_back(sink.frames().size() - before);
    }
    EXPECT_GE(perRun[0], packets.size() - 2);
    // A decoder stuck at the end of the stream would give fewer frames in the second run, or none.
    EXPECT_EQ(perRun[1], perRun[0]);
    for (const auto& id : sink.threads()) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(CAudioDecoderTest, AlawPacketsDecodeWithTheirTimes) {
    testsupport::ClipSpec spec;
    spec.audioCodec = testsupport::ClipSpec::Audio::Alaw;
    spec.sampleRate = 8000;
    spec.channels = 1;
    spec.seconds = 0.5;
    const auto packets = testsupport::encodeAudio(spec);
    ASSERT_FALSE(packets.empty());

    RecordingSink sink;
    av::CAudioDecoder decoder(&sink);
    // A-law needs no config bytes: codec, channels and sample rate describe it fully.
    av::MediaFormat format;
    format.audioCodec = AV_CODEC_ID_PCM_ALAW;
    format.channels = 1;
    format.sampleRate = 8000;
    ASSERT_EQ(decoder.open(format), av::result::kOk);
    for (const auto& encoded : packets) {
        ASSERT_EQ(decoder.input(toPacket(encoded)), av::result::kOk);
    }
    const auto frames = sink.frames();
    // Unlike the AAC tests this asks for exactly one frame per packet: A-law has no frames to hold
    // back, so each packet's time must also reappear on its frame.
    ASSERT_EQ(frames.size(), packets.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i]->pts, packets[i].pts_us);
        EXPECT_EQ(frames[i]->sample_rate, 8000);
    }
}

}  // namespace
