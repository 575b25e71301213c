/*
 * Exercises the flat ME_ functions from end to end: open a handle, apply settings, feed pictures
 * or sound, collect packets in a PacketLog and decode them to compare with the input. The handle
 * table behind these functions is shared by the whole process, so a test must close what it opens
 * or later tests find fewer free slots. Answers checked throughout are 0 for success, 2 for an
 * unknown handle and 22 for bad arguments, while ME_Open gives a positive handle, 0 for refused
 * arguments or -1 when full.
 */
#include "Tavrel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "EncoderTest.h"

using namespace encodertest;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// One picture at 25 frames a second: 1,000,000 / 25 microseconds.
constexpr int64_t kFrameInterval_us = 40000;

// Opens a video-only handle and closes it at the end of the scope.
class Handle {
public:
    Handle(int width = kWidth, int height = kHeight, int fps = 25, int channels = 0,
           int sampleRate = 0)
        : m_handle(ME_Open(width, height, 0, fps, channels, sampleRate, 16)) {}
    // Also runs for an open that failed; closing 0 or -1 does nothing.
    ~Handle() { ME_Close(m_handle); }
    // A copy would close the same number twice, and by the second time that number could belong to
    // a newly opened encoder.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lets the object be passed straight to the ME_ functions. Where no int parameter forces the
    // conversion, as in a comparison macro with a handle number, a test spells out int(handle).
    operator int() const { return m_handle; }

private:
    int m_handle;
};

// Makes an opaque white-on-black item at 10,10. Clearing the struct first and copying at most one
// byte less than the field keeps the text terminated, with longer text cut off.
OsdParam textItem(const char* text) {
    OsdParam p;
    std::memset(&p, 0, sizeof p);
    p.type = OSD_TYPE_TEXT;
    p.x = 10;
    p.y = 10;
    p.fontSize = 28;
    p.alpha = 255;
    p.bkColor = 0x000000;
    p.textColor = 0xFFFFFF;
    std::strncpy(p.text, text, sizeof p.text - 1);
    return p;
}

// The type is in the low five bits of a unit's first byte: 0x67 & 0x1F is 7, an SPS, and 0x68
// gives 8, a PPS. The result is empty when no such unit exists, so callers must check before
// indexing.
std::vector<uint8_t> firstUnitOfType(const std::vector<uint8_t>& annexB, int type) {
    for (auto& unit : nalUnits(annexB)) {
        if (!unit.empty() && (unit[0] & 0x1F) == type) return unit;
    }
    return {};
}

// The planes are shared with the picture, so an enabled overlay changes the picture itself. The
// record is local, so changes the call makes to its fields are lost.
int encodePicture(int handle, const AVFrame& picture, int64_t pts) {
    MFrame record = recordOf(picture, pts);
    return ME_Input(handle, &record);
}

}  // namespace

// The engine's encoded recorder: bit rate, GOP 30 and main/veryfast before the probe, then the
// callback and one picture per call.
TEST(TavrelApi, RecorderCallingOrderGivesTheStreamItsSettingsAndParameterSets) {
    const int width = 640, height = 480;
    Handle handle(width, height, 25);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(ME_SetVideoBitrate(handle, 1000000), 0);
    EXPECT_EQ(ME_SetGop(handle, 30), 0);
    const ME_H264Params params = engineParams();
    EXPECT_EQ(ME_SetH264Params(handle, &params), 0);
    std::string prop;
    // Asked for after the settings, because the parameter sets returned here are compared below
    // with those in the encoded stream.
    ME_GetH264Prop(handle, &prop);
    PacketLog log;
    EXPECT_EQ(ME_SetPacketCallback(handle, PacketLog::onPacket, &log), 0);

    for (int i = 0; i < 60; ++i) {
        ffmpeg::AVFramePtr picture = smoothPicture(width, height, i);
        ASSERT_EQ(encodePicture(handle, *picture, i * kFrameInterval_us), 0) << "frame " << i;
    }
    EXPECT_EQ(ME_Stop(handle), 0);

    // Equal counts mean that each picture gave one packet and none was held back. This is an
    // assertion because the loop below indexes the log.
    ASSERT_EQ(log.packets.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.packets[i].handle, int(handle));
        EXPECT_EQ(log.packets[i].mediaIndex, 0);
        EXPECT_EQ(log.packets[i].pts, i * kFrameInterval_us);
        // With a GOP of 30, pictures 0 and 30 are key frames and the other 58 are not.
        EXPECT_EQ(log.packets[i].key(), i % 30 == 0);
    }

    const std::vector<uint8_t> sps = firstUnitOfType(log.packets[0].data, 7);
    const std::vector<uint8_t> pps = firstUnitOfType(log.packets[0].data, 8);
    // Guards the reads of single SPS bytes below.
    ASSERT_GT(sps.size(), 4u);
    ASSERT_FALSE(pps.empty());
    EXPECT_EQ(sps[1], 77) << "profile_idc";
    // The string holds binary Annex B data, zero bytes included, so it is split like a packet. It
    // must contain exactly the SPS followed by the PPS.
    const auto propUnits = nalUnits(bytesOf(prop));
    ASSERT_EQ(propUnits.size(), 2u);
    EXPECT_EQ(propUnits[0], sps);
    EXPECT_EQ(propUnits[1], pps);
    // The second key frame carries the same SPS again, byte for byte.
    EXPECT_EQ(firstUnitOfType(log.packets[30].data, 7), sps);

    const auto frames = decodeH264(log.packets);
    ASSERT_EQ(frames.size(), 60u);
    for (const auto& f : frames) {
        EXPECT_EQ(f->width, width);
        EXPECT_EQ(f->height, height);
    }
}

// A live source without a frame rate still gets a sensible level (rate control assumes 25).
TEST(TavrelApi, UnknownFrameRateKeepsAnOrdinaryLevel) {
    Handle handle(640, 480, 0);
    ASSERT_GT(handle, 0);
    ME_SetVideoBitrate(handle, 1000000);
    ME_SetGop(handle, 30);
    const ME_H264Params params = engineParams();
    ME_SetH264Params(handle, &params);
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
    ffmpeg::AVFramePtr picture = smoothPicture(640, 480, 0);
    ASSERT_EQ(encodePicture(handle, *picture, 0), 0);
    ASSERT_EQ(log.packets.size(), 1u);
    const std::vector<uint8_t> sps = firstUnitOfType(log.packets[0].data, 7);
    ASSERT_GT(sps.size(), 4u);
    // The SPS bytes are the unit header, profile, constraint flags and then the level, stored as
    // ten times its number, so 40 means level 4. A 640x480 picture has 40 x 30 = 1200 macroblocks,
    // or 30,000 a second at 25 frames, which level 3 already covers.
    EXPECT_LE(sps[3], 40) << "level_idc";
}

TEST(TavrelApi, SettingsGivenAfterTheProbeReachTheCodec) {
    Handle handle;
    std::string prop;
    ME_GetH264Prop(handle, &prop);  // probe first, as older callers do
    // The GOP and profile come after the probe has answered, so the probe must not fix the
    // settings that the real codec is opened with.
    ME_SetGop(handle, 10);
    ME_H264Params params = engineParams();
    params.profile = 100;
    ME_SetH264Params(handle, &params);
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
    // With 21 pictures and a GOP of 10, key frames fall on 0, 10 and 20, which shows that the
    // interval repeats.
    for (int i = 0; i < 21; ++i) {
        ffmpeg::AVFramePtr picture = smoothPicture(kWidth, kHeight, i);
        ASSERT_EQ(encodePicture(handle, *picture, i * kFrameInterval_us), 0);
    }
    ASSERT_EQ(log.packets.size(), 21u);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(log.packets[i].key(), i % 10 == 0) << i;
    // at() throws when no SPS was found, where plain indexing would read outside an empty vector.
    EXPECT_EQ(firstUnitOfType(log.packets[0].data, 7).at(1), 100);
}

TEST(TavrelApi, EveryFunctionAnswersTwoForAnUnknownHandle) {
    // A number that was valid a moment ago tests an empty slot, whereas 0, 32 and -1 lie outside
    // the range the table gives out.
    int closed = ME_Open(kWidth, kHeight, 0, 25, 0, 0, 0);
    ASSERT_GT(closed, 0);
    ME_Close(closed);

    ffmpeg::AVFramePtr picture = smoothPicture(16, 16, 0);
    // Exactly one 16x16 picture in planar 4:2:0: 256 bytes of luma and two chroma planes of 64.
    // The arguments have to be good, so that the answer 2 can come only from the handle.
    std::vector<uint8_t> buffer(16 * 16 * 3 / 2);
    std::vector<uint8_t> audio(320);
    const ME_H264Params params = engineParams();
    const OsdParam item = textItem("x");
    int state = -1;
    PacketLog log;
    const std::vector<std::pair<const char*, std::function<int(int)>>> calls = {
        {"ME_SetVideoBitrate", [](int h) { return ME_SetVideoBitrate(h, 1000); }},
        {"ME_SetGop", [](int h) { return ME_SetGop(h, 30); }},
        {"ME_SetH264Params", [&](int h) { return ME_SetH264Params(h, &params); }},
        {"ME_SetPacketCallback",
         [&](int h) { return ME_SetPacketCallback(h, PacketLog::onPacket, &log); }},
        {"ME_Input",
         [&](int h) {
             // Built anew for each call because ME_Input may rewrite the record it is given.
             MFrame r = recordOf(*picture, 0);
             return ME_Input(h, &r);
         }},
        {"ME_InputVideo",
         [&](int h) {
             return ME_InputVideo(h, 0, 16, 16, buffer.data(), int(buffer.size()), 0, 0);
         }},
        {"ME_InputAudio",
         [&](int h) { return ME_InputAudio(h, 1, 1, 8000, audio.data(), int(audio.size()), 0); }},
        {"ME_Start", [](int h) { return ME_Start(h); }},
        {"ME_Stop", [](int h) { return ME_Stop(h); }},
        {"ME_GetState", [&](int h) { return ME_GetState(h, &state); }},
        {"ME_SetOsd", [&](int h) { return ME_SetOsd(h, 0, &item); }},
        {"ME_ClearOsd", [](int h) { return ME_ClearOsd(h); }},
        {"ME_EnableOsd", [](int h) { return ME_EnableOsd(h, 1); }},
    };
    for (int handle : {0, 32, -1, closed}) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(call.first) + " on " + std::to_string(handle));
            EXPECT_EQ(call.second(handle), 2);
        }
        // An unknown handle leaves the string alone, unlike a refused probe on an open handle,
        // which empties it.
        std::string prop = "untouched";
        ME_GetH264Prop(handle, &prop);
        EXPECT_EQ(prop, "untouched");
        ME_Close(handle);  // nothing happens
        // The null pointer is checked before the handle, so the answer is 22 and not 2.
        EXPECT_EQ(ME_GetState(handle, nullptr), 22);
    }
    // The starting value survives, so ME_GetState wrote nothing for the unknown handles.
    EXPECT_EQ(state, -1);
    EXPECT_TRUE(log.packets.empty());
}

TEST(TavrelApi, RefusedOpensUseNoSlotAndAFullTableAnswersMinusOne) {
    std::vector<int> handles;
    // The limit of 40 only stops the loop if the table never reports itself full; normally it ends
    // at the 32nd open.
    for (int i = 0; i < 40; ++i) {
        const int h = ME_Open(64, 48, 0, 25, 0, 0, 0);
        if (h < 1) {
            EXPECT_EQ(h, -1);
            break;
        }
        handles.push_back(h);
    }
    // All 31 slots must be free at the start, so this also fails if an earlier test in the process
    // left a handle open.
    EXPECT_EQ(handles.size(), 31u);
    EXPECT_EQ(ME_Open(64, 48, 0, 25, 0, 0, 0), -1);
    // Refused arguments answer 0 even with a full table, and take nothing.
    EXPECT_EQ(ME_Open(63, 48, 0, 25, 0, 0, 0), 0);
    EXPECT_EQ(ME_Open(0, 48, 0, 25, 0, 0, 0), 0);
    EXPECT_EQ(ME_Open(64, 47, 0, 25, 0, 0, 0), 0);
    EXPECT_EQ(ME_Open(64, 48, 0, -1, 0, 0, 0), 0);

    // In a full table the freed slot is the only free one, so the next open must get this number
    // wherever its search begins.
    const int freed = handles[5];
    ME_Close(freed);
    EXPECT_EQ(ME_Open(64, 48, 0, 25, 0, 0, 0), freed);
    // The reopened handle has the same number as the freed one, so this list still covers every
    // open handle.
    for (int h : handles) ME_Close(h);
}

// ME_Close from another thread while the feeding thread sits in the packet callback: the call
// finishes on a live encoder, which is freed when it returns (checked by the sanitizer build).
TEST(TavrelApi, CloseDuringACallbackOnAnotherThreadWaitsForTheCall) {
    // A plain number rather than the scoped Handle, because the close in the middle of a call is
    // what is being tested.
    const int handle = ME_Open(kWidth, kHeight, 0, 25, 0, 0, 0);
    ASSERT_GT(handle, 0);

    // Lets the two threads meet inside the callback. The mutex guards both flags and the counter;
    // inCallback tells the test that the encoder is busy, and closed lets the callback return.
    struct Rendezvous {
        std::mutex mutex;
        std::condition_variable changed;
        bool inCallback = false;
        bool closed = false;
        int packets = 0;
    } meet;
    ME_SetPacketCallback(
        handle,
        [](int, const MPacket* packet, void* user) {
            // A lambda that captures nothing converts to the plain function pointer the interface
            // takes, so the shared state has to travel through the user pointer.
            auto* m = static_cast<Rendezvous*>(user);
            std::vector<uint8_t> copy(packet->data, packet->data + packet->size);
            std::unique_lock<std::mutex> lock(m->mutex);
            ++m->packets;
            m->inCallback = true;
            m->changed.notify_all();
            // Waiting releases the mutex, without which the test thread could never set closed.
            // The time limit turns a missed signal into a late return instead of a hang.
            m->changed.wait_for(lock, std::chrono::seconds(30), [&] { return m->closed; });
        },
        &meet);

    ffmpeg::AVFramePtr picture = smoothPicture(kWidth, kHeight, 0);
    // Written only by the feeder and read only after join(), so they need no lock.
    int first = -1, second = -1;
    std::thread feeder([&] {
        first = encodePicture(handle, *picture, 0);
        second = encodePicture(handle, *picture, kFrameInterval_us);
    });
    {
        std::unique_lock<std::mutex> lock(meet.mutex);
        // The predicate also covers a callback that signalled before this wait began. The inner
        // scope releases the mutex before ME_Close, so nothing is held while closing.
        ASSERT_TRUE(meet.changed.wait_for(lock, std::chrono::seconds(30), [&] { return meet.inCallback; }));
    }
    // The callback is still waiting at this point, since closed is set only further down. The
    // handle must already be unknown to new calls while the first one is unfinished.
    ME_Close(handle);
    int state = 0;
    EXPECT_EQ(ME_GetState(handle, &state), 2);
    {
        std::lock_guard<std::mutex> lock(meet.mutex);
        meet.closed = true;
        meet.changed.notify_all();
    }
    feeder.join();
    EXPECT_EQ(first, 0);
    // The running call finishes normally with 0, while the feeder's next call finds the handle
    // gone and never reaches the callback.
    EXPECT_EQ(second, 2);
    EXPECT_EQ(meet.packets, 1);
}

TEST(TavrelApi, PicturesOfAnotherSizeOrFormatComeOutAtTheHandlesSize) {
    Handle handle(640, 480);
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
    // The inputs cover an exact match, scaling up, a packed RGB source, a portrait shape and a
    // semi-planar source slightly larger than the handle.
    const std::vector<ffmpeg::AVFramePtr> inputs = [] {
        std::vector<ffmpeg::AVFramePtr> v;
        v.push_back(solidPicture(640, 480, AV_PIX_FMT_YUV420P, 80, 100, 150));
        v.push_back(solidPicture(320, 240, AV_PIX_FMT_YUV420P, 80, 100, 150));
        v.push_back(solidPicture(320, 240, AV_PIX_FMT_RGB24, 80, 100, 150));
        v.push_back(solidPicture(480, 640, AV_PIX_FMT_YUV420P, 80, 100, 150));  // rotated
        v.push_back(solidPicture(642, 482, AV_PIX_FMT_NV12, 80, 100, 150));
        return v;
    }();
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(encodePicture(handle, *inputs[i], int64_t(i) * kFrameInterval_us), 0) << i;
    }
    const auto frames = decodeH264(log.packets);
    ASSERT_EQ(frames.size(), inputs.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i]->width, 640);
        EXPECT_EQ(frames[i]->height, 480);
        // The mean covers the whole frame, so it also shows that the picture is stretched to fill
        // it. Bars of luma 16 beside the portrait picture would leave 360 of 640 columns at 80 and
        // bring the mean down to 52. The margin of 4 allows for conversion and lossy coding.
        EXPECT_NEAR(planeMean(*frames[i], 0), 80, 4);
        EXPECT_NEAR(planeMean(*frames[i], 1), 100, 4);
        EXPECT_NEAR(planeMean(*frames[i], 2), 150, 4);
    }
}

TEST(TavrelApi, Yv12PicturesKeepTheirColours) {
    Handle handle;
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
    // U and V are far apart, so exchanged planes would miss the margin of 3 by a wide distance.
    const uint8_t y = 90, u = 60, v = 200;

    // One contiguous YV12 picture: Y, then V, then U.
    const int lumaSize = kWidth * kHeight, chromaSize = lumaSize / 4;
    // For 320x240 this is 76,800 bytes of luma plus two planes of 19,200, together 115,200, with
    // no row padding at alignment 1.
    const int size = ME_ImageGetBufferSize(ME_PIX_FMT_YV12, kWidth, kHeight, 1);
    ASSERT_EQ(size, lumaSize + 2 * chromaSize);
    std::vector<uint8_t> buffer(size);
    std::memset(buffer.data(), y, lumaSize);
    std::memset(buffer.data() + lumaSize, v, chromaSize);
    std::memset(buffer.data() + lumaSize + chromaSize, u, chromaSize);
    EXPECT_EQ(ME_InputVideo(handle, ME_PIX_FMT_YV12, kWidth, kHeight, buffer.data(), size, 0, 0), 0);

    // A record with the V plane second: rewritten to planar 4:2:0 with the planes exchanged.
    MFrame record;
    std::memset(&record, 0, sizeof record);
    record.type = ME_FRAME_VIDEO;
    record.format = ME_PIX_FMT_YV12;
    record.width = kWidth;
    record.height = kHeight;
    record.pts = kFrameInterval_us;
    record.data[0] = buffer.data();
    record.data[1] = buffer.data() + lumaSize;               // V
    record.data[2] = buffer.data() + lumaSize + chromaSize;  // U
    record.linesize[0] = kWidth;
    record.linesize[1] = record.linesize[2] = kWidth / 2;
    // The same bytes now go in as a record with separate planes, so both input routes are checked
    // against one expected colour.
    EXPECT_EQ(ME_Input(handle, &record), 0);
    EXPECT_EQ(record.format, AV_PIX_FMT_YUV420P);
    // Only the pointers have changed places; the buffer's bytes stay where they were. The caller
    // sees the change, so a record cannot be assumed unmodified after the call.
    EXPECT_EQ(record.data[1], buffer.data() + lumaSize + chromaSize);
    EXPECT_EQ(record.data[2], buffer.data() + lumaSize);

    const auto frames = decodeH264(log.packets);
    // One frame from the contiguous buffer and one from the record.
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_NEAR(planeMean(*f, 0), y, 3);
        EXPECT_NEAR(planeMean(*f, 1), u, 3);
        EXPECT_NEAR(planeMean(*f, 2), v, 3);
    }
}

TEST(TavrelApi, OverlayItemsAreDrawnIntoThePictureUntilDisabled) {
    Handle handle;
    const OsdParam item = textItem("TAVREL 12:34");
    ASSERT_EQ(ME_SetOsd(handle, 0, &item), 0);

    // Encodes a flat grey picture and counts the luma rows that the call altered. This works
    // because the picture already has the handle's size and format, so the overlay is drawn
    // straight into the caller's planes.
    auto changedBytes = [&](int h) {
        ffmpeg::AVFramePtr picture = solidPicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, 120, 128, 128);
        const ffmpeg::SharedFrame before = ffmpeg::Util::newSharedFrame();
        before->width = kWidth;
        before->height = kHeight;
        before->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(before.get(), 0);
        // av_frame_copy copies into buffers that already exist, so the target needs the same size,
        // format and allocated planes beforehand.
        av_frame_copy(before.get(), picture.get());
        EXPECT_EQ(encodePicture(h, *picture, 0), 0);
        int changed = 0;
        for (int r = 0; r < kHeight; ++r) {
            // Compares the visible width only, as padding bytes may differ. Each differing row
            // adds 1.
            changed += std::memcmp(picture->data[0] + r * picture->linesize[0],
                                   before->data[0] + r * before->linesize[0], kWidth) != 0;
        }
        return changed;  // rows of luma that differ
    };
    // No ME_EnableOsd call has been made yet, so an item is drawn by default once it is set.
    EXPECT_GT(changedBytes(handle), 10);
    EXPECT_EQ(ME_EnableOsd(handle, 0), 0);
    EXPECT_EQ(changedBytes(handle), 0);
    // The overlay is switched on again before clearing, so that the zero below is due to the
    // missing item and not to the switch.
    EXPECT_EQ(ME_EnableOsd(handle, 1), 0);
    EXPECT_EQ(ME_ClearOsd(handle), 0);
    EXPECT_EQ(changedBytes(handle), 0);

    EXPECT_EQ(ME_SetOsd(handle, -1, &item), 22);
    // Index 0 is accepted, while -1 and 8 lie just outside the range.
    EXPECT_EQ(ME_SetOsd(handle, 8, &item), 22);
    EXPECT_EQ(ME_SetOsd(handle, 0, nullptr), 22);
}

// A converted picture gets the overlay too: the decoded stream shows the item's box.
TEST(TavrelApi, OverlayReachesScaledPictures) {
    // Returns the mean decoded luma of a small patch where the item's box lies, with the overlay
    // on or off.
    auto boxLuma = [](bool enabled) {
        Handle handle;
        const OsdParam item = textItem("TAVREL 12:34");
        ME_SetOsd(handle, 0, &item);
        ME_EnableOsd(handle, enabled ? 1 : 0);
        PacketLog log;
        ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
        // A 160x120 RGB picture must be both converted and enlarged for the 320x240 handle.
        // Changes to the input would not show where the text went, so the decoded stream is
        // examined.
        ffmpeg::AVFramePtr picture = solidPicture(160, 120, AV_PIX_FMT_RGB24, 200, 128, 128);
        EXPECT_EQ(encodePicture(handle, *picture, 0), 0);
        const auto frames = decodeH264(log.packets);
        EXPECT_EQ(frames.size(), 1u);
        // The fatal assertion macros return no value and cannot be used in a lambda that returns a
        // double, so the empty case leaves by hand.
        if (frames.empty()) return 0.0;
        const AVFrame& f = *frames[0];
        double sum = 0;  // the box's top left corner: opaque black background
        // Eight by eight samples, hence the division by 64. The item starts at 10,10, so the patch
        // begins two pixels inside its corner.
        for (int y = 12; y < 20; ++y)
            for (int x = 12; x < 20; ++x) sum += f.data[0][y * f.linesize[0] + x];
        return sum / 64;
    };
    EXPECT_NEAR(boxLuma(false), 200, 8);
    // The limit lies far below the plain 200 but leaves room for glyph pixels and coding blur in
    // the patch.
    EXPECT_LT(boxLuma(true), 120);
}

TEST(TavrelApi, AlawFrom48kStereoComesOutAt8kMonoWithoutStart) {
    // Opened for one channel at 8000 Hz; the sound fed in below has a different rate and channel
    // count, so it has to be resampled and mixed down.
    Handle handle(kWidth, kHeight, 25, 1, 8000);
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);

    // A block of 960 samples per channel at 48 kHz lasts 20 ms, which matches the timestamp step
    // of 20,000 microseconds; 50 blocks make the second.
    constexpr int kInputRate = 48000, kBlock = 960, kBlocks = 50;  // one second
    constexpr double kPitchHz = 440.0, kAmplitude = 10000.0;
    std::vector<int16_t> block(kBlock * 2);
    // Runs on across the blocks, so the sine has no jump of phase at their edges and a click in
    // the output can only come from the encoder side.
    int64_t sample = 0;
    for (int b = 0; b < kBlocks; ++b) {
        for (int i = 0; i < kBlock; ++i, ++sample) {
            const auto s = int16_t(kAmplitude * std::sin(2 * M_PI * kPitchHz * double(sample) / kInputRate));
            // Both channels carry the same value, so mixing down to mono does not cancel the tone.
            block[2 * i] = block[2 * i + 1] = s;
        }
        const int rc = ME_InputAudio(handle, AV_SAMPLE_FMT_S16, 2, kInputRate,
                                     reinterpret_cast<uint8_t*>(block.data()),
                                     int(block.size() * sizeof(int16_t)), b * 20000);
        // Only the first block may answer 11 instead of 0; from the second block on, 0 is
        // required.
        EXPECT_TRUE(rc == 0 || (b == 0 && rc == 11)) << b << ": " << rc;
    }

    std::vector<uint8_t> alaw;
    for (const auto& p : log.packets) {
        EXPECT_EQ(p.mediaIndex, 1);
        // A-law uses one byte per sample, so for mono the duration in samples equals the byte
        // count.
        EXPECT_EQ(p.duration, int32_t(p.data.size()));
        alaw.insert(alaw.end(), p.data.begin(), p.data.end());
    }
    // 48000 stereo samples a second in, 8000 one-byte samples out: a sixth of the samples
    // per channel, less the resampler's start-up delay.
    EXPECT_NEAR(double(alaw.size()), 8000.0, 40.0);

    const std::vector<int16_t> pcm = decodeAlaw(alaw, 8000, 1);
    ASSERT_EQ(pcm.size(), alaw.size());
    int crossings = 0, largestStep = 0;
    // The first 64 samples are left out because the resampler is still settling there.
    for (size_t i = 64; i + 1 < pcm.size(); ++i) {
        // Adds 1 whenever two neighbouring samples differ in sign.
        crossings += (pcm[i] < 0) != (pcm[i + 1] < 0);
        largestStep = std::max(largestStep, std::abs(pcm[i + 1] - pcm[i]));
    }
    // A sine crosses zero twice a period, so 440 Hz gives 880 crossings a second, or about 873
    // over the 7936 samples left of a full 8000.
    EXPECT_NEAR(crossings, 2 * kPitchHz * (pcm.size() - 64) / 8000.0, 12);
    // A 440 Hz sine at 8 kHz moves at most 2*pi*440/8000 of its amplitude per sample: no
    // clicks where the blocks join.
    EXPECT_LT(largestStep, int(kAmplitude * 0.45));
}

TEST(TavrelApi, BadInputAnswers22BeforeAnyCodecSeesIt) {
    Handle handle;
    Handle noAudio;
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
    ffmpeg::AVFramePtr picture = smoothPicture(kWidth, kHeight, 0);
    std::vector<uint8_t> buffer(kWidth * kHeight * 3 / 2);
    std::vector<uint8_t> samples(640);

    struct Case {
        const char* what;
        std::function<int()> call;
    };
    // The record cases each spoil one field of an otherwise good record, built afresh so that one
    // case cannot affect the next.
    const std::vector<Case> cases = {
        {"null record", [&] { return ME_Input(handle, nullptr); }},
        {"zero width", [&] { MFrame r = recordOf(*picture, 0); r.width = 0; return ME_Input(handle, &r); }},
        {"negative height", [&] { MFrame r = recordOf(*picture, 0); r.height = -2; return ME_Input(handle, &r); }},
        {"missing plane", [&] { MFrame r = recordOf(*picture, 0); r.data[2] = nullptr; return ME_Input(handle, &r); }},
        {"unknown format", [&] { MFrame r = recordOf(*picture, 0); r.format = 9999; return ME_Input(handle, &r); }},
        {"short buffer", [&] { return ME_InputVideo(handle, 0, kWidth, kHeight, buffer.data(), int(buffer.size()) - 1, 0, 0); }},
        {"null buffer", [&] { return ME_InputVideo(handle, 0, kWidth, kHeight, nullptr, int(buffer.size()), 0, 0); }},
        {"audio size 0", [&] { return ME_InputAudio(handle, 1, 1, 8000, samples.data(), 0, 0); }},
        {"audio null buffer", [&] { return ME_InputAudio(handle, 1, 1, 8000, nullptr, 640, 0); }},
        {"audio no channels", [&] { return ME_InputAudio(handle, 1, 0, 8000, samples.data(), 640, 0); }},
        {"audio no rate", [&] { return ME_InputAudio(handle, 1, 1, 0, samples.data(), 640, 0); }},
        {"audio unknown format", [&] { return ME_InputAudio(handle, 77, 1, 8000, samples.data(), 640, 0); }},
        {"audio less than a sample", [&] { return ME_InputAudio(handle, 1, 2, 8000, samples.data(), 3, 0); }},
        {"audio to a handle without audio", [&] { return ME_InputAudio(noAudio, 1, 1, 8000, samples.data(), 640, 0); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), 22) << c.what;
    EXPECT_TRUE(log.packets.empty());
    // The handle still works.
    EXPECT_EQ(encodePicture(handle, *picture, 0), 0);
    // Exactly one packet, from the good picture, shows that the refused calls left nothing queued
    // for later delivery.
    EXPECT_EQ(log.packets.size(), 1u);
}

TEST(TavrelApi, StateIsOnlyReportedAndInputGoesOnAfterStop) {
    Handle handle;
    int state = -1;
    EXPECT_EQ(ME_GetState(handle, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(ME_Start(handle), 0);
    EXPECT_EQ(ME_GetState(handle, &state), 0);
    // ME_Start moves the state from 0 to 2 and ME_Stop puts it back to 0, yet the pictures below
    // are accepted in the stopped state.
    EXPECT_EQ(state, 2);
    EXPECT_EQ(ME_Stop(handle), 0);
    EXPECT_EQ(ME_GetState(handle, &state), 0);
    EXPECT_EQ(state, 0);

    ffmpeg::AVFramePtr picture = smoothPicture(kWidth, kHeight, 0);
    EXPECT_EQ(encodePicture(handle, *picture, 0), 0);  // no callback: encoded, nothing delivered
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
    EXPECT_EQ(encodePicture(handle, *picture, kFrameInterval_us), 0);
    // A null function removes the callback, after which the log may go out of scope without being
    // written to.
    ME_SetPacketCallback(handle, nullptr, nullptr);
    EXPECT_EQ(encodePicture(handle, *picture, 2 * kFrameInterval_us), 0);
    // Three pictures were encoded, but only the middle one had a callback, and its timestamp
    // identifies it.
    ASSERT_EQ(log.packets.size(), 1u);
    EXPECT_EQ(log.packets[0].pts, kFrameInterval_us);
}

TEST(TavrelApi, ParameterSetsAreEmptyForASizeTheProbeRefuses) {
    // The width is even, so ME_Open accepts it even though the probe gives no parameter sets for
    // this size.
    Handle handle(642, 480);
    ASSERT_GT(handle, 0);
    // Filled beforehand to show that the call clears the string rather than leaving old contents
    // behind.
    std::string prop = "stale";
    ME_GetH264Prop(handle, &prop);
    EXPECT_TRUE(prop.empty());
    // Pictures still encode at the handle's size.
    PacketLog log;
    ME_SetPacketCallback(handle, PacketLog::onPacket, &log);
    ffmpeg::AVFramePtr picture = smoothPicture(642, 480, 0);
    EXPECT_EQ(encodePicture(handle, *picture, 0), 0);
    const auto frames = decodeH264(log.packets);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->width, 642);
}

TEST(TavrelApi, QuitClosesEveryHandleAndNothingNeedsInit) {
    EXPECT_EQ(ME_Init(), 0);
    const int a = ME_Open(kWidth, kHeight, 0, 25, 0, 0, 0);
    const int b = ME_Open(kWidth, kHeight, 0, 25, 0, 0, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(ME_Quit(), 0);
    int state = 0;
    // Both handles are unknown after ME_Quit, although neither was closed by its owner.
    EXPECT_EQ(ME_GetState(a, &state), 2);
    EXPECT_EQ(ME_GetState(b, &state), 2);

    Handle after;  // no ME_Init: the overlay library starts again by itself
    ASSERT_GT(after, 0);
    const OsdParam item = textItem("after");
    // Setting and drawing an item after ME_Quit needs a working renderer, so this checks the
    // restart and not just the handle table.
    EXPECT_EQ(ME_SetOsd(after, 0, &item), 0);
    ffmpeg::AVFramePtr picture = smoothPicture(kWidth, kHeight, 0);
    EXPECT_EQ(encodePicture(after, *picture, 0), 0);
}
