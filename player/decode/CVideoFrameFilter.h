#pragma once

#include <string>

#include "FilterGraph.h"
#include "VideoFrameFilter.h"

namespace av {

// Passes pictures through an FFmpeg filter chain given as text ("transpose=1",
// "transpose=2,transpose=2"). The graph is built from the first picture after open() and
// rebuilt whenever a picture's size or pixel format differs from the one it was built for.
//
// Threads: the owner (the player, under its frame lock) serialises every call; open and
// close come from its command thread, filter from the video decoder's thread. No lock here.
class CVideoFrameFilter : public VideoFrameFilter {
public:
    CVideoFrameFilter() = default;
    ~CVideoFrameFilter() override;

    CVideoFrameFilter(const CVideoFrameFilter&) = delete;
    CVideoFrameFilter& operator=(const CVideoFrameFilter&) = delete;

    // 22 when the chain cannot be built for a 352 x 288 planar 4:2:0 picture (the previous
    // chain stays); else 0 and the next picture rebuilds the graph.
    int open(const std::string& description) override;

    // 22 for a null frame. With no chain out becomes a new reference to in. Else 0 with the
    // filtered picture in out, or FFmpeg's negative code (no picture ready, or the chain
    // does not build for this picture). in is never changed.
    int filter(AVFrame* in, AVFrame* out) override;

    // Drops the graph; the chain's text stays.
    void close() override;
    bool isOpen() override { return true; }

    const std::string& description() const { return description_; }

    // Size of the picture open() checks a chain against.
    static constexpr int kTrialWidth = 352;
    static constexpr int kTrialHeight = 288;

private:
    std::string description_;
    bool changed_ = false;
    FilterGraph graph_;
    // What the graph was built for.
    int width_ = 0;
    int height_ = 0;
    int pixelFormat_ = -1;
};

}  // namespace av
