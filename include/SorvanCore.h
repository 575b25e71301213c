#pragma once

#include <memory>

#include "FileMediaSink.h"
#include "MediaSourceFactory.h"
#include "MtExport.h"

namespace av {

// Process-wide services of the engine library. Any thread may call these; the host installs
// its source factory before it opens players.
class SORVAN_API SorvanCore {
public:
    SorvanCore();
    SorvanCore(const SorvanCore&);
    virtual ~SorvanCore();
    SorvanCore& operator=(const SorvanCore&);

    // The host's source factory, asked before the built-in one at every open; empty removes it.
    static void setMediaSourceFactory(std::shared_ptr<MediaSourceFactory> factory);
    static std::shared_ptr<MediaSourceFactory> getMediaSourceFactory();

    // A file recording sink opened on fileName; empty for a null or empty name, or when it
    // cannot be opened.
    static std::shared_ptr<FileMediaSink> createFileMediaSink(const char* fileName);
};

}  // namespace av
