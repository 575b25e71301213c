/*
 * Creates file writers by format number and tells beforehand why a format and file name could not
 * be written, an empty text meaning that they can.
 */
#include "WriterMaker.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "MediaWriterFactory.h"

namespace av {

namespace {

class FactoryWriterMaker : public WriterMaker {
public:
    std::shared_ptr<MediaWriter> create(int format) override
    {
        MediaWriter* writer = MediaWriterFactory::create(static_cast<MediaFileFormat>(format));
        if (!writer)
            return nullptr;
        // The factory's own destroy is the deleter, so the writer is freed correctly wherever its
        // last reference is dropped, such as on the channel's worker thread.
        return std::shared_ptr<MediaWriter>(writer, &MediaWriterFactory::destroy);
    }
};

}  // namespace

std::shared_ptr<WriterMaker> WriterMaker::factory()
{
    // Built at the first call, which C++ makes thread-safe, and shared by all callers.
    static const std::shared_ptr<WriterMaker> maker = std::make_shared<FactoryWriterMaker>();
    return maker;
}

std::string whyUnwritable(int format, const std::string& fileName)
{
    switch (format) {
    case MEDIA_FILE_RAW:
    case MEDIA_FILE_PS:
        return std::string();  // our own writers: any name
    case MEDIA_FILE_TS:
    case MEDIA_FILE_MP4:
        // FFmpeg chooses the container by the name's extension, so a known format still fails when
        // no muxer claims that extension.
        if (av_guess_format(nullptr, fileName.c_str(), nullptr))
            return std::string();
        return "no writer for the extension of " + fileName;
    default:
        return "unknown file format " + std::to_string(format);
    }
}

}  // namespace av
