#pragma once

// Turns a media address into a source. A host may install its own factory; a source is
// always destroyed by the factory that made it.

#include <string>

#include "MediaSource.h"
#include "MtExport.h"

namespace av {

class SORVAN_API MediaSourceFactory {
public:
    virtual ~MediaSourceFactory() {}

    // A new, unopened source for the address, or null when the factory has none.
    virtual MediaSource* create(const std::string& url, const std::string& params) = 0;

    // Destroys a source this factory created; null is ignored.
    virtual void destroy(MediaSource* source) = 0;
};

}  // namespace av
