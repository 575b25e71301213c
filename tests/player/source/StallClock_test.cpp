/*
 * Drives StallClock with hand-written times in microseconds, so no test sleeps or reads a real
 * clock. Each call is a begin and end pair, and silence_us is then asked for the time spent in
 * calls since data last came. One test runs a table of finished calls, the other asks while a call
 * is still open.
 */
#include "StallClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using av::StallClock;

// One call into the origin: from begin_us to end_us, bringing data or not.
struct Call {
    int64_t begin_us;
    int64_t end_us;
    bool gotData;
};

TEST(StallClockTest, CountsOnlyTheTimeSpentInCallsSinceTheLastData) {
    struct Row {
        const char* what;
        std::vector<Call> calls;
        int64_t now_us;
        int64_t expected_us;
    };
    const Row rows[] = {
        {"nothing yet", {}, 5000, 0},
        {"data ends the count", {{0, 900, true}}, 5000, 0},
        {"a call without data counts its length, not the rest after it", {{0, 700, false}}, 9000, 700},
        {"requests and reads add up", {{0, 700, false}, {2000, 2500, false}, {9000, 9400, false}}, 20000, 1600},
        {"data after requests starts afresh", {{0, 700, false}, {800, 900, true}, {1000, 1300, false}}, 5000, 300},
        {"a clock that steps back adds nothing", {{1000, 900, false}}, 5000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StallClock clock;
        // For the row that adds up, the lengths 700, 500 and 400 give 1600; the gaps between the
        // calls and the wait until 20000 count nothing.
        for (const Call& call : row.calls) {
            clock.begin(call.begin_us);
            clock.end(call.end_us, call.gotData);
        }
        EXPECT_EQ(clock.silence_us(row.now_us), row.expected_us);
    }
}

TEST(StallClockTest, TheCallInProgressCountsOnTopOfThoseBefore) {
    StallClock clock;
    clock.begin(0);
    clock.end(2000, false);  // a pause request a frozen peer never answered
    clock.begin(10000);      // the play request, long after
    // 2000 from the finished call plus 500 of the open one; the 8000 between them is left out.
    EXPECT_EQ(clock.silence_us(10500), 2500);
    EXPECT_EQ(clock.silence_us(11000), 3000);
    clock.reset();
    EXPECT_EQ(clock.silence_us(20000), 0) << "a reset forgets the call in progress too";
}

}  // namespace
