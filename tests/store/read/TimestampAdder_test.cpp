#include <gtest/gtest.h>

#include <vector>

#include "TimestampAdder.h"

namespace {

struct Packet {
    bool video;
    int64_t ts;  // the clip's own time
};

// Joins clips as the merger does: each clip begins at its streams' first times, every packet
// ends one 40 ms frame after its time. Answers the output times.
std::vector<int64_t> join(const std::vector<std::vector<Packet>>& clips)
{
    util::TimestampAdder adder;
    std::vector<int64_t> out;
    for (const auto& clip : clips) {
        int64_t firstVideo = util::TimestampAdder::kNone;
        int64_t firstAudio = util::TimestampAdder::kNone;
        for (const Packet& p : clip) {
            int64_t& first = p.video ? firstVideo : firstAudio;
            if (first == util::TimestampAdder::kNone) first = p.ts;
        }
        adder.beginClip(firstVideo, firstAudio);
        for (const Packet& p : clip) {
            out.push_back(adder.adjust(p.ts));
            if (p.video) {
                adder.noteVideoEnd(out.back() + 40000);
            } else {
                adder.noteAudioEnd(out.back() + 40000);
            }
        }
    }
    return out;
}

TEST(TimestampAdderTest, ClipsRunOnInEachStreamAndKeepTheirOffsetBetweenStreams)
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
        // Audio 80 ms before the video in each clip, the first picture read before it: the
        // offset stays, and each stream goes on after its own end.
        {"audio before the video",
         {{{true, 80000}, {false, 0}, {false, 40000}, {true, 120000}, {false, 80000}, {false, 120000}},
          {{true, 1080000}, {false, 1000000}, {true, 1120000}}},
         {80000, 0, 40000, 120000, 80000, 120000, 240000, 160000, 280000}},
        {"a clip without audio before one with",
         {{{true, 0}, {true, 40000}}, {{false, 0}, {true, 0}}},
         {0, 40000, 80000, 80000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(join(row.clips), row.expected);
    }
}

}  // namespace
