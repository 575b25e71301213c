// The host may close the store whenever it likes, also while a player's encoded recorder holds
// a channel of it. Every order of store close, recorder start and stop, setting the store up
// again and destroying the recorder is safe (the sanitizer build sees any use of a freed
// channel) and does what it says. Real store, real encoder library, real files.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "Dorvane.h"
#include "Eventually.h"
#include "FfmpegUtil.h"
#include "MediaFixtures.h"
#include "OsdRecorder.h"

namespace {

using rendertest::eventually;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

enum class Step {
    SetStore,    // the recorder opens (and, when closed, sets up and opens) the store and its channel
    CloseStore,  // the host closes the store
    OpenStore,   // the host opens it again
    Start,       // expected to answer 0
    StartFails,  // expected to answer kStartFailed
    Offer,       // pictures to record, encoded before the next step
    Stop,
    Destroy,     // the recorder goes (as with its player)
};

struct Order {
    const char* name;
    std::vector<Step> steps;
    int files;  // finished files in the index at the end
};

void PrintTo(const Order& order, std::ostream* os) { *os << order.name; }

av::MediaFormat sourceFormat() {
    av::MediaFormat format;
    format.codec = 27;  // H.264
    format.width = kWidth;
    format.height = kHeight;
    format.framerate = 25;
    return format;
}

class RecorderStoreOrdersTest : public ::testing::TestWithParam<Order> {
protected:
    struct StoreDeleter {
        void operator()(av::Dorvane* store) const { av::destroyDorvane(store); }
    };

    void offer(av::OsdRecorder& recorder) {
        for (int i = 0; i < 30; ++i) {
            ffmpeg::AVFramePtr frame(testsupport::makeVideoFrame(kWidth, kHeight, AV_PIX_FMT_YUV420P, pictures_));
            frame->pts = pictures_ * 40;
            ++pictures_;
            recorder.offerFrame(*frame);
        }
        ASSERT_TRUE(eventually([&] { return recorder.queuedFrames() == 0; }));
    }

    int finishedFiles(av::Dorvane& store) {
        std::vector<av::StoreRecord> rows(16);
        const int n = store.findRecord(nullptr, 0, rows.data(), static_cast<int>(rows.size()));
        int finished = 0;
        for (int i = 0; i < n; ++i) {
            if (rows[i].stopTime > 0 && rows[i].fileSize > 0) ++finished;
        }
        return finished;
    }

    testsupport::TempDir dir;
    int pictures_ = 0;
};

TEST_P(RecorderStoreOrdersTest, EveryOrderIsSafe) {
    const Order& order = GetParam();
    const std::string recordDir = dir.file("records");
    std::unique_ptr<av::Dorvane, StoreDeleter> store(av::createDorvane(dir.file("Dorvane.s3db").c_str()));
    auto recorder = std::make_unique<av::OsdRecorder>(*store, av::EncoderLibrary::tavrel());
    const av::MediaFormat format = sourceFormat();

    for (size_t i = 0; i < order.steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        switch (order.steps[i]) {
            case Step::SetStore:
                recorder->setStore(recordDir.c_str(), "cam", 60);
                break;
            case Step::CloseStore:
                store->close();
                break;
            case Step::OpenStore:
                ASSERT_TRUE(store->open(nullptr));
                break;
            case Step::Start:
                ASSERT_EQ(recorder->start(format), 0);
                EXPECT_TRUE(recorder->isRecording());
                break;
            case Step::StartFails:
                EXPECT_EQ(recorder->start(format), av::OsdRecorder::kStartFailed);
                EXPECT_FALSE(recorder->isRecording());
                break;
            case Step::Offer:
                offer(*recorder);
                break;
            case Step::Stop:
                EXPECT_EQ(recorder->stop(), 0);
                EXPECT_FALSE(recorder->isRecording());
                break;
            case Step::Destroy:
                recorder.reset();
                break;
        }
    }
    recorder.reset();
    ASSERT_TRUE(store->open(nullptr));
    EXPECT_EQ(finishedFiles(*store), order.files);
}

const Order kOrders[] = {
    {"CloseThenStart", {Step::SetStore, Step::CloseStore, Step::StartFails, Step::Stop, Step::Destroy}, 0},
    {"CloseThenDestroy", {Step::SetStore, Step::CloseStore, Step::Destroy}, 0},
    {"CloseThenReopenThenStart", {Step::SetStore, Step::CloseStore, Step::OpenStore, Step::StartFails, Step::Destroy}, 0},
    {"CloseWhileRecordingThenStop",
     {Step::SetStore, Step::Start, Step::Offer, Step::CloseStore, Step::Offer, Step::Stop, Step::Destroy},
     1},
    {"CloseWhileRecordingThenDestroy", {Step::SetStore, Step::Start, Step::Offer, Step::CloseStore, Step::Destroy}, 1},
    {"CloseWhileRecordingThenStartAgain",
     {Step::SetStore, Step::Start, Step::Offer, Step::CloseStore, Step::Stop, Step::StartFails, Step::Destroy},
     1},
    {"StopThenCloseThenStart",
     {Step::SetStore, Step::Start, Step::Offer, Step::Stop, Step::CloseStore, Step::StartFails, Step::Destroy},
     1},
    {"CloseThenSetUpAgainAndRecord",
     {Step::SetStore, Step::CloseStore, Step::SetStore, Step::Start, Step::Offer, Step::Stop, Step::Destroy},
     1},
    {"CloseTwiceAroundASetUp",
     {Step::SetStore, Step::Start, Step::Offer, Step::CloseStore, Step::Stop, Step::SetStore, Step::CloseStore,
      Step::Destroy},
     1},
};

INSTANTIATE_TEST_SUITE_P(Orders, RecorderStoreOrdersTest, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

}  // namespace
