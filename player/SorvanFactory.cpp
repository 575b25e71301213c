/*
 * Starts and stops the libraries the players stand on, creates and destroys players, and passes
 * named properties and log settings through to process-wide objects. startup() belongs before the
 * first player: it sets up networking, logging, SDL and the properties in that order. cleanup()
 * undoes the network and SDL parts once the players are gone.
 */
#include "SorvanFactory.h"

#include <SDL.h>

#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "AppProperties.h"
#include "CSorvan.h"
#include "FfmpegLogRoute.h"
#include "FileUtil.h"
#include "Log.h"
#include "StringUtil.h"

namespace av {

namespace {

// "ffmpeg.log" in the current directory receives FFmpeg's warnings and errors once the host
// enables the log file.
constexpr const char* kFfmpegLogFile = "ffmpeg.log";

// Video is left to the video window's event thread, which initialises it itself: every SDL
// video call, the subsystem's start included, stays on that one thread.
void initSdl() {
    // Has to precede the first SDL start: otherwise SDL installs handlers for SIGINT and SIGTERM
    // and turns them into quit events instead of leaving them to the host.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
        CLog::error("SDL timer cannot start: %s\n", SDL_GetError());
    }
    // A failed start is only logged, so the timer's failure does not keep audio from being tried,
    // and startup() still answers true.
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
        CLog::setFallbackWriter(CLog::kFormatTime);
    }
    ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEngine);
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
    // Closed while the object is still whole, before any destructor has run.
    player->close();
    delete player;
}

unsigned SorvanFactory::getProp(const char* name, char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) {
        return 0xFFFFFFFFu;
    }
    // Set first, so an unknown or null name yields an empty string and still answers 0; only a
    // null buffer or a zero size gives 0xFFFFFFFF.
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
        // A null or empty path turns logging off: the writers go, and so does the copy of FFmpeg's
        // warnings.
        CLog::removeWriters();
        ffmpeg::LogRoute::copyWarningsTo(nullptr);
        return;
    }
    CLog::setFile(path, 10, 2);
    CLog::setWriter(CLog::kFile, CLog::kDebug, 0);
    av_log_set_level(AV_LOG_DEBUG);
    ffmpeg::LogRoute::install(ffmpeg::LogRoute::kEngine);
    ffmpeg::LogRoute::copyWarningsTo(kFfmpegLogFile);
}

}  // namespace av
