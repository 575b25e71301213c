/*
 * Reads both clocks straight from FFmpeg's libavutil and keeps no state.
 */
#include "TimeHelper.h"

extern "C" {
#include <libavutil/time.h>
}

namespace util {

int64_t TimeHelper::now() { return av_gettime(); }

int64_t TimeHelper::relative() { return av_gettime_relative(); }

}  // namespace util
