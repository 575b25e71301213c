/*
 * Judges a snapshot by its bytes: the whole file is read, its size is checked against the expected
 * dimensions, and its pixels are scored against each generated picture by summed squared
 * difference, the lowest sum winning.
 */
#include "PictureMatch.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "FfmpegUtil.h"
#include "MediaFixtures.h"

namespace playertest {

namespace {

constexpr size_t kBmpHeader = 54;

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Goes by size alone, so it can be polled while the file grows: 640 x 360 needs 54 + 921600 bytes,
// and a missing file reads as empty.
bool snapshotComplete(const std::string& path, int width, int height) {
    return readFile(path).size() == kBmpHeader + static_cast<size_t>(width) * 4 * height;
}

int closestPicture(const std::string& bmpPath, int width, int height, int first, int last) {
    const std::vector<uint8_t> bmp = readFile(bmpPath);
    if (bmp.size() != kBmpHeader + static_cast<size_t>(width) * 4 * height) {
        return -1;
    }
    const uint8_t* shown = bmp.data() + kBmpHeader;
    int best = -1;
    uint64_t bestError = std::numeric_limits<uint64_t>::max();
    for (int index = first; index <= last; ++index) {
        ffmpeg::AVFramePtr picture(testsupport::makeVideoFrame(width, height, AV_PIX_FMT_BGRA, index));
        if (!picture) {
            return -1;
        }
        uint64_t error = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t* a = shown + static_cast<size_t>(y) * width * 4;
            // FFmpeg may pad its rows, so this side steps by linesize; four-byte BMP pixels need
            // no padding.
            const uint8_t* b = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            for (int x = 0; x < width * 4; ++x) {
                if (x % 4 == 3) continue;  // alpha
                const int d = static_cast<int>(a[x]) - static_cast<int>(b[x]);
                error += static_cast<uint64_t>(d * d);
            }
        }
        // Strictly less, so equal scores keep the lower index.
        if (error < bestError) {
            bestError = error;
            best = index;
        }
    }
    return best;
}

}  // namespace playertest
