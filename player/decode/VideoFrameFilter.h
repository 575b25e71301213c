/*
 * Supplies the media type for video filters, so that subclasses need not.
 */
#pragma once

#include "FrameFilter.h"

namespace av {

class VideoFrameFilter : public FrameFilter {
public:
    int mediaType() override { return 0; }  // AVMEDIA_TYPE_VIDEO
};

}  // namespace av
