#pragma once

#include "MediaFormat.h"
#include "MtExport.h"

struct AVFrame;

namespace av {

// The shape of a sink for decoded frames. No player operation takes one: the engine never
// calls it. Records are valid only during the call.
class SORVAN_API MediaFrameSink {
public:
    virtual ~MediaFrameSink() {}

    virtual void onMediaFormat(const MFormat* format) = 0;
    virtual void onMediaFrame(const AVFrame* frame) = 0;
    virtual void onMediaEnd() = 0;
};

}  // namespace av
