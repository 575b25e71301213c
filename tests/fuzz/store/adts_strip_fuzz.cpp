// AAC frames with or without ADTS headers into the writers that handle ADTS: an MP4 file
// (the headers are taken off on the way into the container) and a program stream (raw
// frames get a header). The input is cut into frames by a two-byte big-endian length prefix.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
}

#include "CMediaWriter.h"
#include "PsMediaWriter.h"

namespace {

std::string scratchDir()
{
    static std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/adts_fuzz_XXXXXX";
        char* made = mkdtemp(pattern.data());
        av_log_set_level(AV_LOG_QUIET);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

void feed(av::MediaWriter& writer, const uint8_t* data, size_t size)
{
    size_t pos = 0;
    int64_t pts = 0;
    while (pos < size) {
        if (size - pos < 2) break;
        size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (length > size - pos) length = size - pos;
        if (length > 0) writer.writeAudioFrame(data + pos, int(length), pts, 0);
        pts += 23219;
        pos += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string dir = scratchDir();
    MFormat format{};
    format.audioCodec = AV_CODEC_ID_AAC;
    format.channels = 2;
    format.sampleRate = 44100;
    format.audioProfile = 1;

    {
        av::CMediaWriter writer;
        const std::string path = dir + "/fuzz.mp4";
        if (writer.openFile(path.c_str(), &format)) feed(writer, data, size);
        writer.closeFile();
        unlink(path.c_str());
    }
    {
        av::PsMediaWriter writer;
        const std::string path = dir + "/fuzz.ps";
        if (writer.openFile(path.c_str(), &format)) feed(writer, data, size);
        writer.closeFile();
        unlink(path.c_str());
    }
    return 0;
}
