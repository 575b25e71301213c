/*
 * Drives a push-fed media source through its public calls: packets go in through input(), wait in
 * a queue and come out through read(). Most tests run on one thread, where a read of an empty
 * queue comes back with a try-again code. The last two put the reader on a second thread, to show
 * that a push or an interrupt reaches it. The format set with setFormat() decides whether open()
 * leaves the source open, but packets can be pushed and read without either call.
 */
#include "InputMediaSource.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace {

// Upper bound for the threaded tests. A passing run does not wait this long, because wait_for()
// returns as soon as the reader is done.
constexpr auto kEventTimeout = std::chrono::seconds(60);
// What read() returns when it has no packet to give, and also when an interrupt ends its wait.
constexpr int kReadAgain = -11;

using PacketPtr = std::unique_ptr<AVPacket, void (*)(AVPacket*)>;

// av_packet_free() takes the address of a pointer, so the lambda passes its own copy. It captures
// nothing and therefore converts to the plain function pointer that PacketPtr holds.
PacketPtr newPacket() {
    return PacketPtr(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
}

// The picture size is set even for audio-only and codec-less records, so a size alone must not
// make the source count as open.
MFormat videoRecord(int codec, int audioCodec) {
    MFormat record{};
    record.codec = codec;
    record.audioCodec = audioCodec;
    record.width = 640;
    record.height = 480;
    return record;
}

TEST(InputMediaSourceTest, OpenFollowsTheFormatsCodecs) {
    const struct {
        int codec;
        int audioCodec;
        // One codec of either kind is enough to be open. With neither, open() still returns kOk
        // and only isOpen() tells the difference.
        bool open;
    } cases[] = {{28, 0, true}, {0, 86018, true}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << "/" << c.audioCodec);
        av::InputMediaSource source;
        const MFormat record = videoRecord(c.codec, c.audioCodec);
        EXPECT_EQ(source.setFormat(&record), av::result::kOk);
        EXPECT_EQ(source.open("", ""), av::result::kOk);
        EXPECT_EQ(source.isOpen(), c.open);
        av::MediaFormat format;
        EXPECT_TRUE(source.getFormat(format));
        EXPECT_EQ(format.codec, c.codec);
        EXPECT_EQ(format.audioCodec, c.audioCodec);
        EXPECT_EQ(source.getDuration(), 0);
        EXPECT_TRUE(source.isLive());
    }
}

TEST(InputMediaSourceTest, PushedPacketReadsBackAsAnIndependentCopy) {
    av::InputMediaSource source;
    const MFormat record = videoRecord(28, 86018);
    source.setFormat(&record);

    std::vector<uint8_t> bytes(100);
    // The pattern wraps at 256, so byte 37 is 259 - 256 = 3. A shifted or partly overwritten copy
    // fails at the first wrong index.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    MPacket pushed{};
    pushed.mediaIndex = 1;
    pushed.data = bytes.data();
    pushed.size = 100;
    pushed.pts = 40000;
    pushed.duration = 1024;
    pushed.flags = 0;
    ASSERT_TRUE(source.input(&pushed));
    // The caller's bytes are not referred to after the call.
    std::fill(bytes.begin(), bytes.end(), 0xEE);

    auto packet = newPacket();
    ASSERT_EQ(source.read(*packet), av::result::kOk);
    EXPECT_EQ(packet->stream_index, 1);
    ASSERT_EQ(packet->size, 100);
    // A set buf means the packet's data is reference-counted.
    EXPECT_NE(packet->buf, nullptr);
    EXPECT_EQ(packet->pts, 40000);
    // No decoding time was pushed, and the reader must see it as unset rather than as a copy of
    // the pts.
    EXPECT_EQ(packet->dts, AV_NOPTS_VALUE);
    EXPECT_EQ(packet->duration, 1024);
    EXPECT_EQ(packet->flags, 0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(packet->data[i], static_cast<uint8_t>(i * 7)) << i;
    }
}

TEST(InputMediaSourceTest, KeepsOrderAndKeyFlag) {
    av::InputMediaSource source;
    const uint8_t byte = 1;
    for (int i = 0; i < 3; ++i) {
        MPacket pushed{};
        pushed.mediaIndex = 0;
        pushed.data = &byte;
        pushed.size = 1;
        pushed.pts = i * 40000;
        pushed.flags = i == 0 ? AV_PKT_FLAG_KEY : 0;
        ASSERT_TRUE(source.input(&pushed));
    }
    // One packet takes all three reads, so each read must replace the flags too: a key flag left
    // over from the first would fail the second.
    auto packet = newPacket();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(source.read(*packet), av::result::kOk);
        EXPECT_EQ(packet->pts, i * 40000);
        EXPECT_EQ((packet->flags & AV_PKT_FLAG_KEY) != 0, i == 0);
    }
}

TEST(InputMediaSourceTest, RefusesInvalidRecords) {
    av::InputMediaSource source;
    EXPECT_FALSE(source.input(nullptr));
    // A size of 10 with no data pointer is refused, while the empty record further down has no
    // data either and passes because its size is 0.
    MPacket noData{};
    noData.size = 10;
    EXPECT_FALSE(source.input(&noData));
    const uint8_t byte = 0;
    MPacket negative{};
    negative.data = &byte;
    negative.size = -1;
    EXPECT_FALSE(source.input(&negative));
    // An empty packet is a valid record.
    MPacket empty{};
    EXPECT_TRUE(source.input(&empty));
    auto packet = newPacket();
    EXPECT_EQ(source.read(*packet), av::result::kOk);
    EXPECT_EQ(packet->size, 0);
    // Only the empty record was queued. A refused one that had slipped in would be read here
    // instead.
    EXPECT_EQ(source.read(*packet), kReadAgain);
}

TEST(InputMediaSourceTest, EmptyQueueReadsTryAgain) {
    av::InputMediaSource source;
    auto packet = newPacket();
    EXPECT_EQ(source.read(*packet), kReadAgain);
}

TEST(InputMediaSourceTest, FlushDropsQueuedPacketsAndLaterPushesStillRead) {
    av::InputMediaSource source;
    const uint8_t byte = 1;
    MPacket pushed{};
    pushed.data = &byte;
    pushed.size = 1;
    for (int i = 0; i < 3; ++i) {
        pushed.pts = i;
        source.input(&pushed);
    }
    source.flush();
    auto packet = newPacket();
    EXPECT_EQ(source.read(*packet), kReadAgain);
    // The new pts differs from the flushed 0, 1 and 2, so a survivor of the flush cannot be taken
    // for the new packet.
    pushed.pts = 99;
    source.input(&pushed);
    ASSERT_EQ(source.read(*packet), av::result::kOk);
    EXPECT_EQ(packet->pts, 99);
}

TEST(InputMediaSourceTest, CloseClearsFormatAndQueue) {
    av::InputMediaSource source;
    const MFormat record = videoRecord(28, 0);
    source.setFormat(&record);
    const uint8_t byte = 1;
    MPacket pushed{};
    pushed.data = &byte;
    pushed.size = 1;
    // The packet is queued without open(), so close() has to empty the queue even for a source
    // that was not opened.
    source.input(&pushed);
    source.close();
    EXPECT_FALSE(source.isOpen());
    auto packet = newPacket();
    EXPECT_EQ(source.read(*packet), kReadAgain);
}

TEST(InputMediaSourceTest, SeekAndSpeedChangeNothing) {
    av::InputMediaSource source;
    EXPECT_FALSE(source.isSeekable());
    // Seek and speed requests report success so that callers need no special case, yet the time
    // stays 0 and the scale stays 1.0 after asking for 2.0.
    EXPECT_EQ(source.seek(5000000), av::result::kOk);
    EXPECT_EQ(source.getTime(), 0);
    EXPECT_EQ(source.setScale(2.0f), av::result::kOk);
    EXPECT_EQ(source.getScale(), 1.0);
    EXPECT_EQ(source.play(), av::result::kOk);
    EXPECT_EQ(source.pause(), av::result::kOk);
    EXPECT_EQ(source.getState(), 0);
    EXPECT_FALSE(source.control(1, 2));
}

TEST(InputMediaSourceTest, PushFromAnotherThreadReachesAWaitingReader) {
    av::InputMediaSource source;
    auto packet = newPacket();
    // The reader loops the way the player's read loop does, until the packet comes.
    auto reader = std::async(std::launch::async, [&] {
        int rc = kReadAgain;
        // Any other code leaves the loop, so a real error is returned and fails the check below
        // instead of spinning on.
        while ((rc = source.read(*packet)) == kReadAgain) {
        }
        return rc;
    });
    const uint8_t byte = 5;
    MPacket pushed{};
    pushed.data = &byte;
    pushed.size = 1;
    pushed.pts = 1234;
    ASSERT_TRUE(source.input(&pushed));
    ASSERT_EQ(reader.wait_for(kEventTimeout), std::future_status::ready);
    // get() also orders the threads: the reader's writes to packet are complete before this thread
    // looks at it.
    EXPECT_EQ(reader.get(), av::result::kOk);
    EXPECT_EQ(packet->pts, 1234);
}

TEST(InputMediaSourceTest, InterruptEndsAWaitingRead) {
    av::InputMediaSource source;
    // A read that only an interrupt (or a packet) can end.
    source.setReadWait(av::PacketQueue::kInfinite);
    auto packet = newPacket();
    auto reading = std::async(std::launch::async, [&] { return source.read(*packet); });
    // Whether the read already waits or not: the interrupt ends its wait.
    source.interrupt();
    // The result is kept and asserted only after the fallback push, because the destructor of a
    // future from std::async blocks until its read returns.
    const bool ended = reading.wait_for(kEventTimeout) == std::future_status::ready;
    if (!ended) {
        // Lets a read the interrupt did not end finish, so the test fails instead of hanging.
        const uint8_t byte = 0;
        MPacket record{};
        record.data = const_cast<uint8_t*>(&byte);
        record.size = 1;
        source.input(&record);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(reading.get(), kReadAgain);
}

}  // namespace
