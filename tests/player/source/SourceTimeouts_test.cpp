/*
 * Checks the two halves of the time-out rules on tables of URLs and host options. applyDefault
 * adds a time-out option to the dictionary handed to FFmpeg, while silenceLimit_us only reads the
 * options and answers how long a stream may stay silent. UDP shows why both exist: it gets no
 * option, yet its silence is limited.
 */
#include "SourceTimeouts.h"

#include <gtest/gtest.h>

#include <string>

#include "FfmpegUtil.h"

namespace {

using av::SourceTimeouts;

// An option that is not set reads as an empty text, which is how the rows say "none".
std::string value(const AVDictionary* options, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(options, key, nullptr, 0);
    return entry ? entry->value : "";
}

// The default is 10000000 us, 10 s. Either option from the host, timeout or rw_timeout, keeps the
// default from being added.
TEST(SourceTimeouts, NetworkAddressesGetATimeOutUnlessTheHostNamesOne) {
    struct Row {
        const char* url;
        const char* given;      // the host's options, "=" and ";" text
        const char* option;     // the option that ends up set ("" none)
        const char* expected;   // its value
    };
    const Row rows[] = {
        {"rtsp://camera/stream", "", "timeout", "10000000"},
        {"RTSP://camera/stream", "", "timeout", "10000000"},
        {"http://host/live.ts", "", "rw_timeout", "10000000"},
        {"https://host/list.m3u8", "", "rw_timeout", "10000000"},
        {"tcp://host:1234", "", "rw_timeout", "10000000"},
        {"rtmp://host/app", "", "rw_timeout", "10000000"},
        {"http://host/live.ts", "rw_timeout=2000000", "rw_timeout", "2000000"},
        {"http://host/live.ts", "timeout=3000000", "rw_timeout", ""},
        {"rtsp://camera/stream", "timeout=5000000", "timeout", "5000000"},
        {"rtsp://camera/stream", "rw_timeout=5000000", "timeout", ""},
        {"udp://239.0.0.1:1234", "", "rw_timeout", ""},
        {"/media/file.mp4", "", "rw_timeout", ""},
        {"file:///media/file.mp4", "", "rw_timeout", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " " + row.given);
        AVDictionary* raw = nullptr;
        av_dict_parse_string(&raw, row.given, "=", ";", 0);
        SourceTimeouts::applyDefault(row.url, &raw);
        // Wrapped only now, since applyDefault may allocate or replace the dictionary through the
        // raw pointer.
        ffmpeg::AVDictionaryPtr options(raw);
        EXPECT_EQ(value(options.get(), row.option), row.expected);
        if (std::string(row.option) == "rw_timeout") {
            // rfind with position 0 tests for a prefix, so "rw_timeout=2000000" does not match. In
            // these rows timeout is set only where the host gave it.
            EXPECT_EQ(value(options.get(), "timeout"), std::string(row.given).rfind("timeout=", 0) == 0 ? "3000000" : "");
        }
    }
}

TEST(SourceTimeouts, EveryNetworkStreamIsWatchedForSilence) {
    struct Row {
        const char* url;
        const char* given;
        int64_t expected;
    };
    // With both options given rw_timeout wins, so 300000 and not 9000000. A value of 0 falls back
    // to the default, and a local file has limit 0 even with an option set.
    const Row rows[] = {
        {"udp://0.0.0.0:1234", "", SourceTimeouts::kDefault_us},
        {"rtsp://camera/stream", "", SourceTimeouts::kDefault_us},
        {"http://host/x.ts", "", SourceTimeouts::kDefault_us},
        {"rtp://127.0.0.1:5004", "", SourceTimeouts::kDefault_us},
        {"udp://0.0.0.0:1234", "rw_timeout=750000", 750000},
        {"rtsp://camera/stream", "timeout=2000000", 2000000},
        {"http://host/x.ts", "rw_timeout=300000;timeout=9000000", 300000},
        {"http://host/x.ts", "rw_timeout=0", SourceTimeouts::kDefault_us},
        {"/media/file.ts", "", 0},
        {"file:///media/file.ts", "rw_timeout=750000", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " " + row.given);
        AVDictionary* raw = nullptr;
        av_dict_parse_string(&raw, row.given, "=", ";", 0);
        ffmpeg::AVDictionaryPtr options(raw);
        EXPECT_EQ(SourceTimeouts::silenceLimit_us(row.url, options.get()), row.expected);
    }
}

}  // namespace
