/*
 * Brings up the logger, then the media writers, then the configuration, and takes down the writers
 * and the logger in reverse order. The logger comes first because the later steps report through
 * it. findConfig() looks up both of the store's own files, each with its own list of directories.
 */
#include "StoreApplication.h"

#include <vector>

#include "AppConfig.h"
#include "FileUtil.h"
#include "Log.h"
#include "MediaWriterFactory.h"

namespace {

const char* const kVersion = "1.0.0";
const char* const kLogConfig = "DorvaneLog.ini";
const char* const kWriterLogConfig = "MediaWriterLog.ini";
const char* const kConfig = "Dorvane.ini";

}  // namespace

StoreApplication& StoreApplication::instance()
{
    static StoreApplication application;
    return application;
}

std::string StoreApplication::findConfig(const char* name, const char* const* dirs, size_t count)
{
    std::vector<std::string> list;
    for (size_t i = 0; i < count; ++i)
        list.push_back(*dirs[i] ? std::string(dirs[i]) : comn::getModuleDirectory());
    return comn::findFirstExisting(list.data(), list.size(), name);
}

void StoreApplication::startup()
{
    static const char* const logDirs[] = {".", "../bin", "../setup", ""};
    const std::string logPath = findConfig(kLogConfig, logDirs, 4);
    // Result 2 counts as "no file loaded"; the fallback writer then serves, and the second setup
    // below is left out.
    const bool logLoaded = CLog::setup(logPath.c_str()) != 2;
    if (!logLoaded)
        CLog::setFallbackWriter(0);
    CLog::info("Dorvane %s\n", kVersion);

    av::MediaWriterFactory::startup();
    // The writers configure the same logger; without their own file they must not replace
    // what the store's file set.
    if (logLoaded && !comn::fileExists(kWriterLogConfig))
        CLog::setup(logPath.c_str());

    static const char* const configDirs[] = {".", "../bin", "../Dorvane", ""};
    const std::string configPath = findConfig(kConfig, configDirs, 4);
    // The path may be a bare name that findConfig() found nowhere, so after a failed load the
    // existence test tells an unreadable file from an absent one.
    if (AppConfig::instance().load(configPath))
        return;
    // Running without a configuration file is normal: the defaults serve.
    if (comn::fileExists(configPath))
        CLog::warning("can not load config: %s\n", configPath.c_str());
    else
        CLog::info("can not load config: %s\n", configPath.c_str());
}

void StoreApplication::cleanup()
{
    av::MediaWriterFactory::cleanup();
    CLog::reset();
}
