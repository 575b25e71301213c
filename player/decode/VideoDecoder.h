/*
 * Gives video decoders a type of their own, with MediaDecoder's interface unchanged.
 */
#pragma once

#include "MediaDecoder.h"

namespace av {

class VideoDecoder : public MediaDecoder {};

}  // namespace av
