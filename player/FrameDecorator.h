#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CriticalSection.h"
#include "FrameFilter.h"

struct OsdParam;

namespace av {

// What the player does to each decoded picture before it is shown: the video filter the host
// set, then the overlays drawn on a copy of the picture.
//
// Threads: host threads change the overlays, the player's command thread sets, reopens and drops
// the filter, the video decoder's thread decorates the pictures. One lock guards the filter and
// the overlay renderer; it is taken before the overlay library's lock, and decorate() returns
// with it released, before the copy goes to the video render.
class FrameDecorator {
public:
    // The overlay renderer: made once, kept until destroyOsd.
    void createOsd(int count);
    void setOsd(int index, const OsdParam* param);
    void clearOsd();
    void destroyOsd();
    // The overlay renderer's handle, -1 when none.
    int osdHandle();

    // A filter on text, kept for the next media too; empty text closes the filter.
    void setFilter(const std::string& text);
    // A new media: the filter opened again on the text last set, if any.
    void reopenFilter();
    // The media closed: the filter goes, its text stays.
    void dropFilter();

    // A copy of the picture, filtered and with the overlays drawn on it; empty when no copy
    // could be made. The picture is left as it was.
    std::shared_ptr<AVFrame> decorate(std::shared_ptr<AVFrame> frame);

private:
    // A video filter opened on text; empty when the filter refuses it.
    static std::shared_ptr<FrameFilter> openFilter(const std::string& text);

    comn::CriticalSection lock_;
    std::shared_ptr<FrameFilter> filter_;
    std::string filterText_;
    int32_t osdHandle_ = -1;
};

}  // namespace av
