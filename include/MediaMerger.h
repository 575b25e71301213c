#pragma once

// Joins up to three recordings (an optional title, the main input, an optional tailer) into one
// output file without re-encoding; the output's container follows its file name.
//
// Threading: merge() starts one copying thread per merger; the listener is called on it. The
// other operations run on the caller's thread; closeMerger() waits for the copy to end (it
// interrupts reads that block on a network input first). The listener must outlive the merger
// or be replaced first.

#include <cstdint>

#include "MediaWriter.h"
#include "MtExport.h"

namespace av {

class MediaMerger;

// Codes of MediaMergerListener::onMergeEvent.
enum MediaMergeEvent : int {
    MEDIA_MERGE_KEY_FRAME = 4098,  // a video key frame was written; value: its output time, microseconds
    MEDIA_MERGE_END = 4099,        // copying has ended (done, failed or closed); value 0
};

class DORVANE_API MediaMergerListener {
public:
    virtual ~MediaMergerListener();
    virtual void onMergeEvent(MediaMerger* merger, int code, int64_t value) = 0;
};

class DORVANE_API MediaMerger {
public:
    virtual ~MediaMerger();

    virtual void setMergeListener(MediaMergerListener* listener) = 0;
    // Opens the main input and the output and starts copying: title, main, tailer. false for an
    // empty input, an input or output that cannot be opened, or while a merge runs. A title or
    // tailer that cannot be opened is left out (logged). title and tailer may be null or empty.
    // Every merge that answered true is followed by exactly one MEDIA_MERGE_END, however soon
    // closeMerger follows; a merge that answered false by none.
    virtual bool merge(const char* input, const char* title, const char* tailer, const char* output) = 0;
    // Stops copying and finishes the output file with what was written. MEDIA_MERGE_END of the
    // merge has been delivered when it returns (unless called from the listener itself).
    virtual void closeMerger() = 0;
    // From a successful merge until closeMerger.
    virtual bool isMerging() = 0;
};

class DORVANE_API MediaMergerFactory {
public:
    // As MediaWriterFactory's.
    static void startup();
    static void cleanup();
    static const char* getFileExt(MediaFileFormat format);

    // A new merger; the format is not used (the output follows its file name).
    static MediaMerger* create(MediaFileFormat format);
    // closeMerger, then delete. Null is ignored.
    static void destroy(MediaMerger* merger);
};

}  // namespace av
