#pragma once

// Which picture of a generated clip a snapshot shows: the snapshot (a BMP the player wrote) is
// compared with the fixture's own pictures, and the closest one wins.

#include <string>

namespace playertest {

// True when the file is a complete 32-bit BMP of width x height.
bool snapshotComplete(const std::string& path, int width, int height);

// Index of the fixture picture (testsupport::makeVideoFrame) in [first, last] closest to the
// snapshot; -1 when the file cannot be read.
int closestPicture(const std::string& bmpPath, int width, int height, int first, int last);

}  // namespace playertest
