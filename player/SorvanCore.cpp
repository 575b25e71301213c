/*
 * Keeps the one media source factory the whole process shares and builds file sinks on request.
 * The setter and the getter meet in a single mutex-guarded holder, so any thread may swap the
 * factory while others read it.
 */
#include "SorvanCore.h"

#include <mutex>

#include "CFileMediaSink.h"
#include "MediaSourceFactory.h"

namespace av {

namespace {

struct AppSourceFactory {
    std::mutex mutex;
    std::shared_ptr<MediaSourceFactory> factory;
};

AppSourceFactory& appSourceFactory() {
    static AppSourceFactory instance;
    return instance;
}

}  // namespace

SorvanCore::SorvanCore() {}

SorvanCore::SorvanCore(const SorvanCore&) {}

SorvanCore::~SorvanCore() {}

SorvanCore& SorvanCore::operator=(const SorvanCore&) {
    return *this;
}

void SorvanCore::setMediaSourceFactory(std::shared_ptr<MediaSourceFactory> factory) {
    AppSourceFactory& app = appSourceFactory();
    std::lock_guard<std::mutex> lock(app.mutex);
    // The parameter leaves with the previous factory and dies after the lock is released, so a
    // destructor it triggers runs outside the mutex.
    app.factory.swap(factory);
}

std::shared_ptr<MediaSourceFactory> SorvanCore::getMediaSourceFactory() {
    AppSourceFactory& app = appSourceFactory();
    std::lock_guard<std::mutex> lock(app.mutex);
    return app.factory;
}

std::shared_ptr<FileMediaSink> SorvanCore::createFileMediaSink(const char* fileName) {
    // The sink opens its file only when the format arrives; without a name it never could.
    if (fileName == nullptr || fileName[0] == '\0') {
        return nullptr;
    }
    auto sink = std::make_shared<CFileMediaSink>();
    if (!sink->open(fileName)) {
        return nullptr;
    }
    return sink;
}

}  // namespace av
