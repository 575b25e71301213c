#pragma once

// Makes the writer of each record file. The store hands one maker to every channel; tests
// hand in their own to watch or refuse writes. An implementation is called from any channel
// thread at once.

#include <memory>

#include "MediaWriter.h"

namespace av {

class WriterMaker {
public:
    virtual ~WriterMaker() = default;
    // A new writer for the av::MediaFileFormat; its deleter finishes and frees it. Null when
    // none can be made.
    virtual std::shared_ptr<MediaWriter> create(int format) = 0;

    // Writers of av::MediaWriterFactory, freed through av::MediaWriterFactory::destroy.
    static std::shared_ptr<WriterMaker> factory();
};

}  // namespace av
