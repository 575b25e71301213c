#pragma once

// Process-wide settings of how channels record, shared by every store object: hosts set them
// while configuring, channels read them each time they open a file. Every accessor is safe
// from any thread. (The thread stack size lives in StoreSettings.h.)

#include <string>

namespace av {
namespace recordingSettings {

// A sub-directory per device (the channel's alias) under the record directory.
bool deviceSubDir();
void setDeviceSubDir(bool on);

// Writers opened from now on transcode audio to AAC.
bool aacTranscode();
void setAacTranscode(bool on);

// File name pattern of channels without their own.
extern const char* const kDefaultFileNamePattern;
std::string fileNamePattern();
// Null or empty is ignored.
void setFileNamePattern(const char* pattern);

// Back to the defaults (tests).
void resetToDefaults();

}  // namespace recordingSettings
}  // namespace av
