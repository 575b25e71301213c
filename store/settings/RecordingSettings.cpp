/*
 * Holds the recording settings in one object made on first use: the two flags are atomics, while
 * the pattern, being a string, needs a lock.
 */
#include "RecordingSettings.h"

#include <atomic>
#include <mutex>

namespace av {
namespace recordingSettings {

const char* const kDefaultFileNamePattern = "{c}_%Y%m%d_%H%M%S";

namespace {

struct Settings {
    std::atomic<bool> deviceSubDir{true};
    std::atomic<bool> aacTranscode{false};
    std::mutex patternLock;
    std::string pattern{kDefaultFileNamePattern};
};

// Never destroyed: a store closed at process exit may still read them.
Settings& settings()
{
    static Settings* s = new Settings;
    return *s;
}

}  // namespace

bool deviceSubDir() { return settings().deviceSubDir.load(); }
void setDeviceSubDir(bool on) { settings().deviceSubDir.store(on); }

bool aacTranscode() { return settings().aacTranscode.load(); }
void setAacTranscode(bool on) { settings().aacTranscode.store(on); }

std::string fileNamePattern()
{
    // The returned copy is made before the guard lets go, so a concurrent setter cannot change it
    // halfway.
    std::lock_guard<std::mutex> guard(settings().patternLock);
    return settings().pattern;
}

void setFileNamePattern(const char* pattern)
{
    if (!pattern || !*pattern)
        return;
    std::lock_guard<std::mutex> guard(settings().patternLock);
    settings().pattern = pattern;
}

// The three values change one after another, so a concurrent reader may see a mix of old and
// default ones.
void resetToDefaults()
{
    setDeviceSubDir(true);
    setAacTranscode(false);
    std::lock_guard<std::mutex> guard(settings().patternLock);
    settings().pattern = kDefaultFileNamePattern;
}

}  // namespace recordingSettings
}  // namespace av
