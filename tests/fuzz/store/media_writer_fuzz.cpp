// The store's writers (raw, TS, MP4, program stream) on frames as a camera may send them, as a
// channel drives them: the video parameter sets found in the first key frame pass the store's
// check before the writer opens, so parameter sets that would make FFmpeg's muxer loop at the
// close never reach it. The run ends with the close, which must return.

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "H26xPropDetector.h"
#include "MediaWriterFactory.h"
#include "ParameterSets.h"
#include "store/RecordingInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    const fuzz::RecordingInput input(data, size);
    MFormat format = input.format();

    std::string prop;
    av::H26xPropDetector detector;
    detector.reset(input.codec);
    for (const auto& frame : input.frames) {
        bool key = false;
        int type = 0;
        if (!frame.audio && frame.key &&
            detector.input(reinterpret_cast<const uint8_t*>(frame.bytes.data()), int(frame.bytes.size()), key, type)) {
            prop = detector.getProp();
            break;
        }
    }
    std::string why;
    if (prop.empty() || !av::checkParameterSets(input.codec, prop, why))
        return 0;  // the channel refuses the stream: no writer sees it
    format.vprop = reinterpret_cast<uint8_t*>(prop.data());
    format.vpropSize = int(prop.size());

    static const char* const names[] = {"w.raw", "w.ts", "w.mp4", "w.ps"};
    const std::string path = fuzz::ScratchDir::file(names[input.fileFormat]);
    av::MediaWriter* writer = av::MediaWriterFactory::create(av::MediaFileFormat(input.fileFormat));
    fuzz::check(writer != nullptr, "a writer for every file format");
    if (writer->openFile(path.c_str(), &format)) {
        for (const auto& frame : input.frames) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(frame.bytes.data());
            const int length = int(frame.bytes.size());
            if (frame.audio)
                writer->writeAudioFrame(bytes, length, frame.pts_us, 0);
            else
                writer->writeVideoFrame(bytes, length, frame.pts_us, frame.key ? 1 : 0);
        }
    }
    av::MediaWriterFactory::destroy(writer);
    return 0;
}
