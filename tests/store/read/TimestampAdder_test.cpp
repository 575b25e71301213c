#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TimestampAdder.h"

namespace {

struct Packet {
    bool video;
    int64_t ts;  // the clip's own time
};

// Joins clips as the merger does: each clip begins at its earliest time, every packet ends one
// 40 ms frame after its time. Answers the output times.
std::vector<int64_t> join(const std::vector<std::vector<Packet>>& clips)
{
    util::TimestampAdder adder;
    std::vector<int64_t> out;
    for (const auto& clip : clips) {
        int64_t origin = clip.front().ts;
        for (const Packet& p : clip) origin = std::min(origin, p.ts);
        adder.beginClip(origin);
        for (const Packet& p : clip) {
            out.push_back(adder.adjust(p.ts));
            adder.noteEnd(out.back() + 40000);
        }
    }
    return out;
}

TEST(TimestampAdderTest, ClipsRunOnAndKeepTheirOffsetBetweenStreams)
{
    struct Row {
        const char* name;
        std::vector<std::vector<Packet>> clips;
        std::vector<int64_t> expected;
    };
    const Row rows[] = {
        {"two clips from 0", {{{true, 0}, {true, 40000}, {true, 80000}}, {{true, 0}, {true, 40000}, {true, 80000}}},
         {0, 40000, 80000, 120000, 160000, 200000}},
        {"clips that start anywhere",
         {{{true, 5000000}, {true, 5040000}}, {{true, -300000}, {true, -260000}}},
         {0, 40000, 80000, 120000}},
        // Audio 200 ms before the video in each clip, the first picture read before it.
        {"audio before the video",
         {{{true, 200000}, {false, 0}, {false, 100000}, {true, 240000}},
          {{true, 1200000}, {false, 1000000}, {true, 1240000}}},
         {200000, 0, 100000, 240000, 480000, 280000, 520000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(join(row.clips), row.expected);
    }
}

}  // namespace
