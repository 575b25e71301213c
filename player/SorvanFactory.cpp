#include "SorvanFactory.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "AppProperties.h"
#include "CSorvan.h"
#include "FileUtil.h"
#include "Log.h"
#include "StringUtil.h"

namespace av {

namespace {

// Messages from FFmpeg at this level or more severe go to "ffmpeg.log" as well.
constexpr int kFfmpegFileLevel = AV_LOG_WARNING;
constexpr const char* kFfmpegLogFile = "ffmpeg.log";

std::mutex& ffmpegLogMutex() {
    static std::mutex mutex;
    return mutex;
}

void ffmpegLog(void* context, int level, const char* format, va_list args) {
    va_list forDefault;
    va_copy(forDefault, args);
    av_log_default_callback(context, level, format, forDefault);
    va_end(forDefault);

    if (level > kFfmpegFileLevel) {
        return;
    }
    char stackBuffer[2048];
    char* text = stackBuffer;
    va_list forText;
    va_copy(forText, args);
    const int length = comn::formatV(&text, sizeof(stackBuffer), format, forText);
    va_end(forText);
    if (length > 0 && text != nullptr) {
        std::lock_guard<std::mutex> lock(ffmpegLogMutex());
        std::fwrite(text, 1, static_cast<size_t>(length), stderr);
        comn::writeFile(text, static_cast<unsigned>(length), kFfmpegLogFile, true);
    }
    if (text != stackBuffer) {
        std::free(text);
    }
}

// Video is left to the video window's event thread, which initialises it itself: every SDL
// video call, the subsystem's start included, stays on that one thread.
void initSdl() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
        CLog::error("SDL timer cannot start: %s\n", SDL_GetError());
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        CLog::error("SDL audio cannot start: %s\n", SDL_GetError());
    }
}

}  // namespace

SorvanFactory::SorvanFactory() {}

SorvanFactory::~SorvanFactory() {}

SorvanFactory& SorvanFactory::operator=(const SorvanFactory&) {
    return *this;
}

bool SorvanFactory::startup() {
    avformat_network_init();

    const std::string directory = comn::getModuleDirectory();
    const std::string logConfig = comn::joinPath(directory, "SorvanLog.ini");
    if (CLog::loadConfig(logConfig.c_str()) != 0) {
        CLog::setWriter(CLog::kDebugger, CLog::kAll, CLog::kFormatTime);
        CLog::setWriter(CLog::kConsole, CLog::kAll, CLog::kFormatTime);
    }
    // After the log set-up, so that a failing SDL start is logged.
    initSdl();
    CLog::info("SorvanFactory::startup.\n");

    const std::string properties = comn::joinPath(directory, "Sorvan.ini");
    AppProperties::instance().load(properties.c_str());
    return true;
}

void SorvanFactory::cleanup() {
    avformat_network_deinit();
    SDL_Quit();
}

Sorvan* SorvanFactory::create(void* window) {
    return createInputPlayer(window);
}

InputPlayer* SorvanFactory::createInputPlayer(void* window) {
    CSorvan* player = new CSorvan();
    player->setVideoWnd(window);
    return player;
}

void SorvanFactory::destroy(Sorvan* player) {
    if (player == nullptr) {
        return;
    }
    player->close();
    delete player;
}

unsigned SorvanFactory::getProp(const char* name, char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) {
        return 0xFFFFFFFFu;
    }
    buffer[0] = '\0';
    std::string value;
    if (name != nullptr && AppProperties::instance().get(name, value)) {
        comn::copyString(buffer, size, value);
    }
    return 0;
}

bool SorvanFactory::setProp(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        return false;
    }
    return AppProperties::instance().set(name, value);
}

bool SorvanFactory::existProp(const char* name) {
    if (name == nullptr) {
        return false;
    }
    return AppProperties::instance().exist(name);
}

void SorvanFactory::enableLog(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        CLog::removeWriters();
        return;
    }
    CLog::setFile(path, 10, 2);
    CLog::setWriter(CLog::kFile, CLog::kDebug, 0);
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(ffmpegLog);
}

}  // namespace av
