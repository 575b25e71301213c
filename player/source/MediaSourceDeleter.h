#pragma once

#include <memory>

#include "MediaSourceFactory.h"

namespace av {

// Deleter of a shared source: keeps the factory that made the source alive and hands the
// source back to it, so a source is always destroyed by the library that made it.
class MediaSourceDeleter {
public:
    explicit MediaSourceDeleter(std::shared_ptr<MediaSourceFactory> factory) : factory_(std::move(factory)) {}

    void operator()(MediaSource* source) const {
        if (source != nullptr && factory_) {
            factory_->destroy(source);
        }
    }

private:
    std::shared_ptr<MediaSourceFactory> factory_;
};

}  // namespace av
