#pragma once

// What FFmpeg makes of a file the store wrote: its video packets in order, decoded to the end.

#include <string>

namespace storetest {

struct FileReport {
    bool opened = false;
    bool hasVideo = false;
    bool hasAudio = false;
    int videoPackets = 0;
    int keyPackets = 0;
    int decodedFrames = 0;
    int decodeErrors = 0;
    bool dtsIncreasing = true;     // strictly, over the video packets that carry one
    bool dtsNonDecreasing = true;
};

FileReport readBack(const std::string& path);

}  // namespace storetest
