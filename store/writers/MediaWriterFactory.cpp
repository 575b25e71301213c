/*
 * Picks and builds the writer for a file format; a factory also sets up logging and FFmpeg's
 * networking when constructed and takes the networking down when destroyed.
 */
#include "MediaWriterFactory.h"

#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

#include "CMediaWriter.h"
#include "FfmpegLogRoute.h"
#include "Log.h"
#include "PsMediaWriter.h"
#include "ResultCodes.h"

namespace av {

namespace {

constexpr const char* kLogConfig = "MediaWriterLog.ini";

}  // namespace

MediaWriterFactory::MediaWriterFactory()
{
    startup();
}

MediaWriterFactory::~MediaWriterFactory()
{
    cleanup();
}

void MediaWriterFactory::startup()
{
    avformat_network_init();
    if (CLog::setup(kLogConfig) != result::kOk)
        CLog::setFallbackWriter(CLog::kFormatDateTime);
    ffmpeg::LogRoute::install(ffmpeg::LogRoute::kStore);
}

void MediaWriterFactory::cleanup()
{
    avformat_network_deinit();
}

const char* MediaWriterFactory::getFileExt(MediaFileFormat format)
{
    switch (format) {
    case MEDIA_FILE_RAW: return ".raw";
    case MEDIA_FILE_TS: return ".ts";
    case MEDIA_FILE_MP4: return ".mp4";
    case MEDIA_FILE_PS: return ".ps";
    default: return ".av";
    }
}

// The caller owns the writer, must check for null because allocation is nothrow, and gives it back
// through destroy. TS, MP4 and unknown formats all go to CMediaWriter.
MediaWriter* MediaWriterFactory::create(MediaFileFormat format)
{
    switch (format) {
    case MEDIA_FILE_RAW: return new (std::nothrow) RawMediaWriter();
    case MEDIA_FILE_PS: return new (std::nothrow) PsMediaWriter();
    default: return new (std::nothrow) CMediaWriter();
    }
}

void MediaWriterFactory::destroy(MediaWriter* writer)
{
    if (!writer) return;
    // Closing first lets the writer finish its file while the object is still whole.
    writer->closeFile();
    delete writer;
}

}  // namespace av
