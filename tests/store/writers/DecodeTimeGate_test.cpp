#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DecodeTimeGate.h"

namespace av {
namespace {

constexpr int64_t kFrame = 3600;  // 25 a second at 90 kHz

struct Written {
    bool video;
    int64_t pts;
    int64_t dts;  // audio: its pts
    uint8_t first;  // the first byte, to tell packets apart
};

class RecordingOutput : public DecodeTimeGate::Output {
public:
    bool writeTimedVideo(const uint8_t* data, int, int64_t pts, int64_t dts, int) override
    {
        written.push_back({true, pts, dts, data[0]});
        return true;
    }
    bool writeTimedAudio(const uint8_t* data, int, int64_t pts, int) override
    {
        written.push_back({false, pts, pts, data[0]});
        return true;
    }
    std::vector<Written> written;
};

// Feeds video pictures (frame numbers in decoding order, from `first`) with one audio packet
// after each; packet i carries byte i.
void feed(DecodeTimeGate& gate, const std::vector<int>& frames, int64_t first = 900000)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint8_t byte = uint8_t(2 * i);
        const uint8_t audioByte = uint8_t(2 * i + 1);
        EXPECT_TRUE(gate.video(&byte, 1, first + frames[i] * kFrame, i == 0 ? 1 : 0));
        EXPECT_TRUE(gate.audio(&audioByte, 1, first + int64_t(i) * kFrame, 0));
    }
}

std::vector<int> inOrder(int count)
{
    std::vector<int> frames;
    for (int i = 0; i < count; ++i) frames.push_back(i);
    return frames;
}

TEST(DecodeTimeGate, StreamsInOrderKeepTheirTimesAndOrder)
{
    struct Row {
        const char* name;
        int pictures;
        bool flushAtEnd;
        size_t writtenBeforeFlush;  // packets out before the file ends
    };
    const Row rows[] = {
        // Held until the probe window is full, then everything passes at once.
        {"longer than the probe", 40, false, 80},
        // A file that ends while its first packets are held still gets them all.
        {"shorter than the probe", 5, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingOutput out;
        DecodeTimeGate gate(out, 90000, 25);
        gate.startFile();
        feed(gate, inOrder(row.pictures));
        EXPECT_EQ(out.written.size(), row.writtenBeforeFlush);
        gate.flush();
        ASSERT_EQ(out.written.size(), size_t(2 * row.pictures));
        for (size_t i = 0; i < out.written.size(); ++i) {
            EXPECT_EQ(out.written[i].first, uint8_t(i)) << i;  // the order given
            EXPECT_EQ(out.written[i].dts, out.written[i].pts) << i;
        }
        EXPECT_FALSE(gate.deriving());
    }
}

TEST(DecodeTimeGate, ReorderedPicturesGetDecodingTimesFromTheFilesStart)
{
    RecordingOutput out;
    DecodeTimeGate gate(out, 90000, 25);
    gate.startFile();
    // x264's defaults: a pyramid of three B-frames behind each P-frame.
    const std::vector<int> frames = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11};
    feed(gate, frames);
    gate.flush();
    ASSERT_EQ(out.written.size(), 2 * frames.size());
    EXPECT_TRUE(gate.deriving());
    int64_t last = INT64_MIN;
    for (size_t i = 0; i < out.written.size(); ++i) {
        const Written& w = out.written[i];
        EXPECT_EQ(w.first, uint8_t(i)) << i;
        if (!w.video) continue;
        EXPECT_GT(w.dts, last) << i;
        EXPECT_LE(w.dts, w.pts) << i;
        last = w.dts;
    }
    // Two frames early: room for the reordered pictures right behind the key frame.
    EXPECT_EQ(out.written[0].dts, out.written[0].pts - 2 * kFrame);
}

TEST(DecodeTimeGate, EachFileProbesAgainAndAClockRestartIsNoReordering)
{
    RecordingOutput out;
    DecodeTimeGate gate(out, 90000, 25);
    gate.startFile();
    feed(gate, {0, 2, 1, 3});
    gate.flush();
    EXPECT_TRUE(gate.deriving());

    // The next file starts over; a source clock 60 s earlier is a restart, not a B-frame.
    out.written.clear();
    gate.startFile();
    std::vector<int> frames = inOrder(8);
    frames.push_back(-1500);
    for (int i = 1; i < 12; ++i) frames.push_back(-1500 + i);
    feed(gate, frames);
    gate.flush();
    EXPECT_FALSE(gate.deriving());
    for (const Written& w : out.written) EXPECT_EQ(w.dts, w.pts);
}

TEST(DecodeTimeGate, APictureThatGoesBackAfterTheProbeIsWrittenAsGiven)
{
    RecordingOutput out;
    DecodeTimeGate gate(out, 90000, 25);
    gate.startFile();
    std::vector<int> frames = inOrder(DecodeTimeGate::kProbePackets);
    frames.push_back(18);
    frames.push_back(17);
    feed(gate, frames);
    EXPECT_FALSE(gate.deriving());
    ASSERT_EQ(out.written.size(), 2 * frames.size());
    EXPECT_EQ(out.written[out.written.size() - 2].pts, 900000 + 17 * kFrame);
    EXPECT_EQ(out.written[out.written.size() - 2].dts, 900000 + 17 * kFrame);
}

}  // namespace
}  // namespace av
