/*
 * Gives audio decoders a type of their own, adding nothing to MediaDecoder.
 */
#pragma once

#include "MediaDecoder.h"

namespace av {

class AudioDecoder : public MediaDecoder {};

}  // namespace av
