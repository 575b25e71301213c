/*
 * Tells the two kinds apart by nb_samples alone; a zero count means video.
 */
#include "MediaHelper.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace av {

bool MediaHelper::isVideoFrame(const std::shared_ptr<AVFrame>& frame) { return frame->nb_samples <= 0; }

bool MediaHelper::isAudioFrame(const std::shared_ptr<AVFrame>& frame) { return frame->nb_samples > 0; }

}  // namespace av
