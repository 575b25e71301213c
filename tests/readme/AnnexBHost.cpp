// A host that follows the README's recipe: it plays a media with the engine and records the
// packets the player hands it into two store channels, both started with the player's format
// without its parameter sets: one through the README's AnnexB, one unchanged. It prints what
// each channel answered (the results of the unchanged one too) and the files of the index.
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "annexb.h"
#include "Dorvane.h"
#include "MediaEvent.h"
#include "MediaEventSink.h"
#include "MediaPacketSink.h"
#include "MediaWriter.h"
#include "SorvanFactory.h"

namespace {

// Receives both the player's packets and its events. main waits on changed until ended is set
// under lock. In written and refused, index 0 is the converted channel and index 1 the unchanged
// one.
struct Recorder : av::MediaPacketSink, av::MediaEventSink {
    av::DorvaneChannel* converted = nullptr;
    av::DorvaneChannel* unchanged = nullptr;
    AnnexB annexb;
    bool opened = false;
    int written[2] = {0, 0};
    int refused[2] = {0, 0};
    int untimed = 0;
    std::string unchangedResults;  // each result once, in the order first seen
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;

    void onMediaFormat(const MFormat* format) override {
        // The filter gets the full format, parameter sets included. Its result is only kept for
        // the report: both channels start even when it did not open.
        opened = annexb.open(*format);
        MFormat annexbFormat = *format;
        // Only the copy loses its parameter sets; the player's own format stays as it is.
        annexbFormat.vprop = nullptr;
        annexbFormat.vpropSize = 0;
        converted->startRecord(&annexbFormat);
        unchanged->startRecord(&annexbFormat);
    }
    void onMediaPacket(const MPacket* packet) override {
        // A packet without a time goes to neither channel and counts as neither written nor
        // refused.
        if (packet->pts == INT64_MIN) {
            ++untimed;
            return;
        }
        MPacket annexbPacket = *packet;
        // Declared outside the branch because annexbPacket.data points into it until writePacket
        // has returned.
        std::string data;
        // Packets of other indexes skip the filter and reach both channels with the same data.
        if (packet->mediaIndex == 0) {
            if (!annexb.convert(*packet, data)) {
                // The return also keeps this packet from the unchanged channel, so the two
                // channels' totals can differ.
                ++refused[0];
                return;
            }
            annexbPacket.data = reinterpret_cast<const uint8_t*>(data.data());
            annexbPacket.size = static_cast<int32_t>(data.size());
        }
        // A result of 0 picks the written array, any other the refused one; the index then picks
        // the channel.
        ++(converted->writePacket(&annexbPacket) == 0 ? written : refused)[0];
        const int result = unchanged->writePacket(packet);
        ++(result == 0 ? written : refused)[1];
        const std::string text = " " + std::to_string(result);
        if (unchangedResults.find(text) == std::string::npos) unchangedResults += text;
    }
    void onMediaEnd() override {}
    void onMediaEvent(av::Sorvan*, int type, int64_t) override {
        // A failure ends the wait as well, or main would wait forever for a media that breaks off.
        if (type != av::MEDIA_EVENT_END && type != av::MEDIA_EVENT_FAILED) return;
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        changed.notify_all();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MEDIA RECORD-DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[2];
    av::Dorvane::startup();
    av::Dorvane& store = av::Dorvane::instance();
    if (!store.setRecordDir(dir.c_str(), 1.0f) || !store.open((dir + "/index.s3db").c_str())) return 1;
    store.setFileFormat(av::MEDIA_FILE_MP4);
    Recorder recorder;
    // The channels must be set before the player gets its sink, as onMediaFormat uses both
    // pointers without a check.
    recorder.converted = store.openChannel("converted");
    recorder.unchanged = store.openChannel("unchanged");
    recorder.converted->setAlias("converted");
    recorder.unchanged->setAlias("unchanged");

    av::SorvanFactory::startup();
    av::Sorvan* player = av::SorvanFactory::create(nullptr);
    player->setPacketSink(&recorder);
    player->setEventSink(&recorder);
    if (player->open(argv[1], "") != 0 || player->play() != 0) return 1;
    {
        std::unique_lock<std::mutex> guard(recorder.lock);
        // The predicate covers an end that came before the wait began, as well as spurious
        // wakeups.
        recorder.changed.wait(guard, [&] { return recorder.ended; });
    }
    // The player goes before the channels, because its callbacks write through the channel
    // pointers.
    av::SorvanFactory::destroy(player);
    store.closeChannel(recorder.converted);
    store.closeChannel(recorder.unchanged);

    // Room for one row more than the single file expected, so that a file from the unchanged
    // channel would show in the count.
    av::StoreRecord rows[2];
    const int found = store.findRecord(nullptr, 0, rows, 2);
    // ReadmeHost_test.cpp matches these lines with regular expressions, so their wording must
    // change together with the test.
    std::printf("filter opened: %d\n", recorder.opened ? 1 : 0);
    std::printf("converted: %d written, %d refused\n", recorder.written[0], recorder.refused[0]);
    std::printf("unchanged: %d written, %d refused\n", recorder.written[1], recorder.refused[1]);
    std::printf("unchanged results:%s\n", recorder.unchangedResults.c_str());
    std::printf("rows: %d\n", found);
    for (int i = 0; i < found; ++i) std::printf("row: %s\n", rows[i].filePath);
    store.close();
    av::SorvanFactory::cleanup();
    av::Dorvane::cleanup();
    return 0;
}
