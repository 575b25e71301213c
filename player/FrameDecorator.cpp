// The filter and the overlays of the decoded pictures. Host threads run the overlay calls, the
// command thread the filter changes, the video decoder's thread decorate().
#include "FrameDecorator.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "CVideoFrameFilter.h"
#include "FfmpegUtil.h"
#include "Pranel.h"
#include "ResultCodes.h"

namespace av {

namespace {

bool isPlanar420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

void FrameDecorator::createOsd(int count) {
    comn::AutoLock lock(lock_);
    if (osdHandle_ == -1) {
        osdHandle_ = osd_Create(count);
    }
}

void FrameDecorator::setOsd(int index, const OsdParam* param) {
    comn::AutoLock lock(lock_);
    osd_SetOverlay(osdHandle_, index, param);
}

void FrameDecorator::clearOsd() {
    comn::AutoLock lock(lock_);
    if (osdHandle_ >= 0) {
        osd_Reset(osdHandle_);
    }
}

void FrameDecorator::destroyOsd() {
    comn::AutoLock lock(lock_);
    if (osdHandle_ >= 0) {
        osd_Destroy(osdHandle_);
        osdHandle_ = -1;
    }
}

int FrameDecorator::osdHandle() {
    comn::AutoLock lock(lock_);
    return osdHandle_;
}

void FrameDecorator::setFilter(const std::string& text) {
    comn::AutoLock lock(lock_);
    filterText_ = text;
    if (text.empty()) {
        if (filter_) {
            filter_->close();
            filter_.reset();
        }
        return;
    }
    filter_ = openFilter(filterText_);
}

void FrameDecorator::reopenFilter() {
    comn::AutoLock lock(lock_);
    if (!filterText_.empty()) {
        filter_ = openFilter(filterText_);
    }
}

void FrameDecorator::dropFilter() {
    comn::AutoLock lock(lock_);
    filter_.reset();
}

std::shared_ptr<FrameFilter> FrameDecorator::openFilter(const std::string& text) {
    auto filter = std::make_shared<CVideoFrameFilter>();
    if (filter->open(text) != result::kOk) {
        filter->close();
        return nullptr;
    }
    return filter;
}

std::shared_ptr<AVFrame> FrameDecorator::decorate(std::shared_ptr<AVFrame> frame) {
    comn::AutoLock lock(lock_);
    if (filter_) {
        std::shared_ptr<AVFrame> filtered = ffmpeg::Util::newSharedFrame();
        if (filter_->filter(frame.get(), filtered.get()) == 0) {
            frame = filtered;
        }
    }
    std::shared_ptr<AVFrame> copy = ffmpeg::Util::cloneFrame(frame.get());
    if (!copy) {
        return nullptr;
    }
    // The copy shares the decoder's reference pictures: drawing on it in place would smear
    // the overlay into the frames predicted from this one.
    if (osdHandle_ >= 0 && isPlanar420(copy->format) && av_frame_make_writable(copy.get()) == 0) {
        osd_RenderYUV(osdHandle_, copy->width, copy->height, copy->data[0], copy->linesize[0], copy->data[1],
                      copy->linesize[1], copy->data[2], copy->linesize[2]);
    }
    return copy;
}

}  // namespace av
