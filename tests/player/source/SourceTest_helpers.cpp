/*
 * Implements the shared helpers of the source tests. generateMedia encodes a clip and merges its
 * two streams into one list of packets, putLE and copyPacket build input bytes and keep what a
 * read returned, and CountingSink tallies decoded frames. The sink's counters are guarded by one
 * mutex, as frames may arrive on another thread than the waiting test's.
 */
#include "SourceTest.h"

#include <chrono>

#include "Base64.h"
#include "MediaFixtures.h"
#include "MediaHelper.h"

namespace sourcetest {

// For example, 0x1234 with two bytes appends 0x34 and then 0x12. More than 8 bytes would shift
// past the width of the value.
void putLE(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

void copyPacket(const AVPacket& packet, ReadResult& r) {
    r.stream = packet.stream_index;
    r.flags = packet.flags;
    r.pts = packet.pts;
    r.dts = packet.dts;
    r.duration = packet.duration;
    // The bytes are copied, so the result stays valid after the packet is released.
    r.payload.assign(reinterpret_cast<const char*>(packet.data), packet.size);
    EXPECT_NE(packet.buf, nullptr) << "packet data must be reference-counted";
}

void CountingSink::onDecodeFrame(std::shared_ptr<AVFrame> frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (av::MediaHelper::isVideoFrame(frame)) {
        ++pictures_;
        width_ = frame->width;
    } else {
        samples_ += frame->nb_samples;
    }
    changed_.notify_all();
}

bool CountingSink::waitForPictures(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return pictures_ >= count; });
}

size_t CountingSink::samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

int CountingSink::width() {
    std::lock_guard<std::mutex> lock(mutex_);
    return width_;
}

void generateMedia(double seconds, GeneratedMedia& media) {
    constexpr int kSampleRate = 8000;
    testsupport::ClipSpec spec;
    spec.seconds = seconds;
    spec.gop = 10;
    spec.audioCodec = testsupport::ClipSpec::Audio::Alaw;
    spec.sampleRate = kSampleRate;
    spec.channels = 1;
    const auto video = testsupport::encodeH264(spec);
    const auto audio = testsupport::encodeAudio(spec);
    // A failed ASSERT returns from this function only, before media is touched; callers have to
    // check for the failure themselves.
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    const std::vector<uint8_t> extra = testsupport::h264Extradata(spec);
    // Base64 makes 4 characters of each started group of 3 bytes, plus the terminating zero: 40
    // bytes need 4 * 14 + 1 = 57.
    std::vector<char> base64(4 * ((extra.size() + 2) / 3) + 1);
    ASSERT_NE(comn::base64Encode(base64.data(), base64.size(), extra.data(), extra.size()), nullptr);

    media.formatJson = std::string(R"({"codec": 28, "width": 320, "height": 240, )") +
                       R"("framerate": 25, "videoProp": ")" + base64.data() +
                       R"(", "audioCodec": 65543, "channels": 1, "sampleRate": 8000})";
    media.videoPropSize = extra.size();
    media.packets.clear();
    media.videoCount = video.size();
    media.audioSamples = 0;
    size_t v = 0;
    size_t a = 0;
    // Merges two lists already in time order. On equal times video goes first, and once one list
    // runs out the rest of the other follows.
    while (v < video.size() || a < audio.size()) {
        if (a >= audio.size() || (v < video.size() && video[v].dts_us <= audio[a].dts_us)) {
            const auto& p = video[v++];
            media.packets.push_back(
                {0, p.key, p.dts_us, 40000, std::string(p.data.begin(), p.data.end())});
        } else {
            const auto& p = audio[a++];
            media.audioSamples += p.data.size();  // A-law: one byte per sample
            // The duration follows from the size: 160 bytes at 8000 samples a second last 20000
            // us.
            media.packets.push_back({1, false, p.dts_us,
                                     static_cast<int32_t>(p.data.size() * 1000000 / kSampleRate),
                                     std::string(p.data.begin(), p.data.end())});
        }
    }
}

}  // namespace sourcetest
