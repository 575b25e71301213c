#pragma once

// MediaMerger on one copying thread. Each clip is read with a CMediaReader and written through
// one CMediaWriter; video keeps its decoding order. One offset moves all of a clip's times, so
// the clip keeps the offset between its audio and its video, and each of its streams starts
// after the same stream's end so far (the last picture shown and decoded, the last audio). A title or tailer whose video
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
    void copyPacket(const AVPacket& packet);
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
    // Copying thread only.
    static constexpr int64_t kDefaultStep_us = 40000;  // a frame's length until a clip shows one
    util::TimestampAdder m_time;
    int64_t m_videoStep_us = kDefaultStep_us;
    int64_t m_audioStep_us = kDefaultStep_us;
    int64_t m_lastVideoDts_us = 0;  // of the current clip; AV_NOPTS_VALUE before its first
};

}  // namespace av
