// A recording channel's writePacket on frames as a camera may send them, into real files of
// every format through one store on a scratch folder. Every write answers one of the channel's
// result codes, and closing the channel returns: no input may make it hang.

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "CDorvane.h"
#include "store/RecordingInput.h"

namespace {

av::CDorvane& store()
{
    static av::CDorvane* instance = [] {
        av_log_set_level(AV_LOG_QUIET);
        auto* made = new av::CDorvane();  // lives for the process, as a host's store does
        fuzz::check(made->open(fuzz::ScratchDir::file("Dorvane.s3db").c_str()), "the index opens");
        fuzz::check(made->setRecordDir(fuzz::ScratchDir::file("rec").c_str(), 0.999f), "the record dir is set");
        return made;
    }();
    return *instance;
}

bool isChannelResult(int result)
{
    return result == 0 || result == 2 || result == 9 || result == 14 || result == 22;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::RecordingInput input(data, size);
    av::CDorvane& recorder = store();
    av::DorvaneChannel* channel = recorder.openChannel("fuzz");
    fuzz::check(channel != nullptr, "a channel opens");
    channel->setFileFormat(input.fileFormat);
    const MFormat format = input.format();
    if (channel->startRecord(&format)) {
        for (const auto& frame : input.frames) {
            const MPacket packet = fuzz::RecordingInput::packet(frame);
            fuzz::check(isChannelResult(channel->writePacket(&packet)), "writePacket answers a channel result");
        }
    }
    recorder.closeChannel(channel);

    // Files and rows go, so that a long run does not fill the disk.
    av::StoreRecord rows[16];
    for (bool deleted = true; deleted;) {
        deleted = false;
        const int count = recorder.findRecord(nullptr, 0, rows, 16);
        for (int i = 0; i < count; ++i)
            deleted = recorder.deleteRecord(rows[i].id) || deleted;
    }
    return 0;
}
