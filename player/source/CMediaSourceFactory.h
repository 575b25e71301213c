#pragma once

#include <string>

#include "MediaSourceFactory.h"

namespace av {

// The engine's own factory: chooses the source from the address alone.
class CMediaSourceFactory : public MediaSourceFactory {
public:
    enum class Kind {
        Mtcp,        // begins with "mtcp://": the engine's TCP stream
        PacketFile,  // ends with ".pkt": a recorded-packet file
        Ffmpeg,      // anything else FFmpeg can open
    };

    // Exact, case-sensitive; the stream prefix wins over the file suffix.
    static Kind kindOf(const std::string& url);

    // Never null.
    MediaSource* create(const std::string& url, const std::string& params) override;
    void destroy(MediaSource* source) override;
};

}  // namespace av
