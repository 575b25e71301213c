#pragma once

// Makes the writer of each record file. The store hands one maker to every channel; tests
// hand in their own to watch or refuse writes. An implementation is called from any channel
// thread at once.

#include <memory>
#include <string>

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

// Why no file of this format can be written under this name, "" when one can. The format must
// be one of av::MediaFileFormat; the FFmpeg writers (TS, MP4) take their container from the
// name's extension, so a name whose extension no FFmpeg muxer writes fails at every write.
std::string whyUnwritable(int format, const std::string& fileName);

}  // namespace av
