#pragma once

// Reads the picture size out of H.264 and H.265 sequence parameter sets.
//
// A camera's parameter sets reach the files' headers (MP4's avcC and hvcC boxes, which FFmpeg
// builds by parsing them again). Sets whose sequence parameter set does not parse, or gives a
// size no decoder takes, are refused before any writer sees them: some such sets make FFmpeg's
// MP4 muxer loop without end when it finishes the file.
//
// Threading: none; pure functions.

#include <cstddef>
#include <cstdint>
#include <string>

namespace av {

// Largest picture side a recording may have (the largest level of either standard allows
// 8192; twice that leaves room for what cameras call 16K).
constexpr int kMaxPictureSide = 16384;

// The displayed size (coded size less its cropping window) of one SPS NAL unit, given with its
// NAL header and without a start code, emulation-prevention bytes included. False when the
// unit is not an SPS of that codec (AV_CODEC_ID_H264 or AV_CODEC_ID_HEVC), ends before the
// size, holds a value outside what its standard allows, or the size is not 1 to
// kMaxPictureSide on each side. For H.265 every field up to the VUI is read and checked, as
// counts there drive loops of FFmpeg's own parser.
bool readSpsSize(int codec, const uint8_t* nal, size_t size, int& width, int& height);

// Whether a video property (parameter sets in Annex B form, as H26xPropDetector joins them)
// can go into a file: it holds an SPS, every SPS passes readSpsSize, and (H.265) every VPS
// has at most 7 sub-layers. False, with the reason in why, otherwise.
bool checkParameterSets(int codec, const std::string& prop, std::string& why);

}  // namespace av
