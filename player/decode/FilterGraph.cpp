#include "FilterGraph.h"

#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace av {

namespace {

struct InOutDeleter {
    void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// The buffer source counts in milliseconds; pictures carry microseconds.
constexpr AVRational kSourceTimeBase = {1, 1000};
constexpr AVRational kFrameTimeBase = {1, 1000000};

int64_t rescaleTime(int64_t time, AVRational from, AVRational to) {
    return time == AV_NOPTS_VALUE ? time : av_rescale_q(time, from, to);
}

// An open link of the chain's text, bound to pad 0 of the given filter.
InOutPtr makeLink(const char* name, AVFilterContext* filter) {
    InOutPtr link(avfilter_inout_alloc());
    if (!link) {
        return nullptr;
    }
    link->name = av_strdup(name);
    link->filter_ctx = filter;
    link->pad_idx = 0;
    link->next = nullptr;
    return link->name ? std::move(link) : nullptr;
}

}  // namespace

std::string FilterGraph::sourceArgs(int width, int height, int pixelFormat) {
    char args[256];
    std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d", width, height, pixelFormat,
                  kSourceTimeBase.num, kSourceTimeBase.den);
    return args;
}

int FilterGraph::init(int width, int height, int pixelFormat, const std::string& description) {
    reset();
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) {
        return AVERROR(ENOMEM);
    }
    const std::string args = sourceArgs(width, height, pixelFormat);
    int rc = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                          graph_.get());
    if (rc < 0) {
        reset();
        return rc;
    }
    rc = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                      graph_.get());
    if (rc >= 0) {
        const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(pixelFormat), AV_PIX_FMT_NONE};
        rc = av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    }
    if (rc < 0) {
        reset();
        return rc;
    }

    // The chain's open ends: "in" is fed by the source, "out" feeds the sink.
    InOutPtr outputs = makeLink("in", source_);
    InOutPtr inputs = makeLink("out", sink_);
    if (!outputs || !inputs) {
        reset();
        return AVERROR(ENOMEM);
    }
    AVFilterInOut* inputList = inputs.release();
    AVFilterInOut* outputList = outputs.release();
    rc = avfilter_graph_parse_ptr(graph_.get(), description.c_str(), &inputList, &outputList, nullptr);
    inputs.reset(inputList);
    outputs.reset(outputList);
    if (rc >= 0) {
        rc = avfilter_graph_config(graph_.get(), nullptr);
    }
    if (rc < 0) {
        reset();
        return rc;
    }
    return 0;
}

int FilterGraph::filter(AVFrame* in, AVFrame* out) {
    if (!source_ || !sink_) {
        return -1;
    }
    // A reference of our own carries the time in the source's unit; the caller's picture,
    // shared with the decoder, is never touched or taken over.
    ffmpeg::AVFramePtr ref(av_frame_clone(in));
    if (!ref) {
        return AVERROR(ENOMEM);
    }
    ref->pts = rescaleTime(in->pts, kFrameTimeBase, kSourceTimeBase);
    const int added = av_buffersrc_add_frame_flags(source_, ref.get(), 0);
    if (added < 0) {
        return added;
    }
    int rc = av_buffersink_get_frame(sink_, out);
    if (rc < 0) {
        return rc;
    }
    // A chain that gives more pictures than it takes (a higher rate, field-rate
    // deinterlacing) would pile them up in the sink: hand out the newest only.
    ffmpeg::AVFramePtr newer(av_frame_alloc());
    while (newer && av_buffersink_get_frame(sink_, newer.get()) >= 0) {
        av_frame_unref(out);
        av_frame_move_ref(out, newer.get());
    }
    out->pts = rescaleTime(out->pts, av_buffersink_get_time_base(sink_), kFrameTimeBase);
    return 0;
}

void FilterGraph::reset() {
    source_ = nullptr;
    sink_ = nullptr;
    graph_.reset();
}

}  // namespace av
