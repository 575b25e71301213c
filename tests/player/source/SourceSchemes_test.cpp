/*
 * Checks row by row which URLs originPushes counts as pushed, with the scheme in either letter
 * case.
 */
#include "SourceSchemes.h"

#include <gtest/gtest.h>

namespace {

using av::SourceSchemes;

TEST(SourceSchemes, OnlyDatagramAndSrtOriginsPushWhateverTheReaderDoes) {
    struct Row {
        const char* url;
        bool pushes;
    };
    const Row rows[] = {
        {"udp://127.0.0.1:1234?fifo_size=300", true},
        {"UDP://239.0.0.1:1234", true},
        {"rtp://239.0.0.1:5004", true},
        {"udplite://127.0.0.1:1234", true},
        {"srt://host:9000", true},
        {"rtsp://camera/live", false},   // paused at the server
        {"http://host/list.m3u8", false},  // sends only what is asked for
        {"tcp://host:1234", false},
        {"/media/udp://odd-name.ts", false},
        {"/media/file.ts", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(SourceSchemes::originPushes(row.url), row.pushes);
    }
}

}  // namespace
