#pragma once

#include <string>

#include "FfmpegUtil.h"

namespace av {

// A libavfilter graph from a buffer source through a filter chain (libavfilter's own
// text syntax) into a buffer sink, for pictures of one size and pixel format. The chain's
// output keeps the input's pixel format. Not locked: its owner serialises every call.
class FilterGraph {
public:
    FilterGraph() = default;
    virtual ~FilterGraph() = default;

    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    // Builds the graph. 0, or FFmpeg's negative error after which the graph is reset.
    int init(int width, int height, int pixelFormat, const std::string& description);

    // -1 when not built. Else in goes to the source (its buffers are referenced, never taken
    // over, so in stays intact) and the answer is the sink's for out: 0 with the newest
    // picture ready, FFmpeg's negative code when none is ready or the source refused the
    // picture. Times are microseconds on both sides.
    int filter(AVFrame* in, AVFrame* out);

    void reset();
    bool isBuilt() const { return graph_ != nullptr; }

    // The buffer source's arguments; its time base is 1/1000, and filter() converts.
    static std::string sourceArgs(int width, int height, int pixelFormat);

private:
    ffmpeg::AVFilterGraphPtr graph_;
    // Both belong to the graph and go with it.
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

}  // namespace av
