#pragma once

// Start-up of the store's writers and the one place that makes them.

#include "MediaWriter.h"
#include "MtExport.h"

namespace av {

// Start-up and creation of writers. Constructing an instance runs startup, destroying it
// cleanup. All operations may be called from any thread; startup/cleanup not concurrently.
class DORVANE_API MediaWriterFactory {
public:
    MediaWriterFactory();
    ~MediaWriterFactory();

    // FFmpeg's network layer, then the logger from "MediaWriterLog.ini" in the working
    // directory (without it: console and standard error from level 0, with date and time).
    static void startup();
    static void cleanup();

    // ".raw", ".ts", ".mp4", ".ps", or ".av" for any other value.
    static const char* getFileExt(MediaFileFormat format);
    // A new writer for the format; the caller gives it back to destroy. Null without memory.
    static MediaWriter* create(MediaFileFormat format);
    // closeFile, then delete. Null is ignored.
    static void destroy(MediaWriter* writer);
};

}  // namespace av
