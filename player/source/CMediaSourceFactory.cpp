/*
 * Maps an address to a source type by its text alone and allocates that source, which the caller
 * gives back through destroy().
 */
#include "CMediaSourceFactory.h"

#include "CMediaSource.h"
#include "MtcpMediaSource.h"
#include "PacketFileSource.h"
#include "StringUtil.h"

namespace av {

CMediaSourceFactory::Kind CMediaSourceFactory::kindOf(const std::string& url) {
    if (comn::startsWith(url, "mtcp://")) {
        return Kind::Mtcp;
    }
    if (comn::endsWith(url, ".pkt")) {
        return Kind::PacketFile;
    }
    return Kind::Ffmpeg;
}

MediaSource* CMediaSourceFactory::create(const std::string& url, const std::string& /*params*/) {
    switch (kindOf(url)) {
    case Kind::Mtcp:
        return new MtcpMediaSource();
    case Kind::PacketFile:
        return new PacketFileSource();
    case Kind::Ffmpeg:
        break;
    }
    return new CMediaSource();
}

// Takes what create() returned; the sources' destructors are virtual, so deleting through the base
// ends the concrete one. Null does nothing.
void CMediaSourceFactory::destroy(MediaSource* source) { delete source; }

}  // namespace av
