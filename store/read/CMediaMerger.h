#pragma once

// MediaMerger on one copying thread. Each clip is read with a CMediaReader and written through
// one CMediaWriter; video keeps its decoding order: the clip's decoding timestamps are made to
// continue across joins and the same offset moves its presentation timestamps. Every clip
// starts, in both streams, after everything written before it. A title or tailer whose video
// codec, audio codec or audio rate differs from the main input's is left out with a warning:
// its packets would go unchanged into streams described for the main input.
//
// Threading: merge, closeMerger and isMerging run on the caller's thread, never concurrently
// with each other; the readers and the writer belong to the copying thread while it runs, and
// closeMerger joins it before touching them. interrupt() on the readers is the only call made
// from the caller's thread into a running copy.

#include <memory>
#include <string>

#include "CMediaReader.h"
#include "CMediaWriter.h"
#include "MediaMerger.h"
#include "Thread.h"
#include "TimestampAdder.h"

namespace av {

class CMediaMerger : public MediaMerger, private comn::Thread {
public:
    CMediaMerger();
    ~CMediaMerger() override;

    void setMergeListener(MediaMergerListener* listener) override;
    bool merge(const char* input, const char* title, const char* tailer, const char* output) override;
    void closeMerger() override;
    bool isMerging() override;

private:
    int run() override;
    // On the stopping thread: ends reads that block on a network input.
    void doStop() override;
    void copyClip(MediaReader& reader);
    // A reader of a title or tailer whose streams fit those made for the main input; none
    // (with a warning) otherwise.
    std::shared_ptr<CMediaReader> openClip(const char* path, const char* what,
                                           const StoreMediaFormat& output);
    void notify(int code, int64_t value);

    std::string m_input;
    std::string m_title;
    std::string m_tailer;
    std::string m_output;
    MediaMergerListener* m_listener = nullptr;
    std::shared_ptr<CMediaWriter> m_writer;
    std::shared_ptr<CMediaReader> m_mainReader;
    std::shared_ptr<CMediaReader> m_titleReader;
    std::shared_ptr<CMediaReader> m_tailerReader;
    util::TimestampAdder m_videoTime;
    util::TimestampAdder m_audioTime;
    int64_t m_videoEnd_us = 0;  // one frame after the latest picture shown
};

}  // namespace av
