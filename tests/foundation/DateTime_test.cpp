/*
 * Checks comn::DateTime as a pair of seconds and milliseconds: conversion to and from a total,
 * differences, carrying, ordering, calendar fields and text. The fixture fixes the time zone
 * first, since the expected fields and strings are written for UTC. The last test compares now()
 * and setNow() with readings of getTimeOfDay taken around them.
 */
#include "DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Calendar fields are local: pin the zone to UTC whatever the environment says.
class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the TZ value just set.
        tzset();
    }
};

TEST_F(DateTimeTest, MillisecondArithmetic) {
    EXPECT_EQ(1005, comn::DateTime(1, 5).toMilliseconds());
    // 10900 - 9950 = 950: the millisecond parts alone would give -50, so a second has to be
    // borrowed.
    EXPECT_EQ(950, comn::DateTime(10, 900).diffMilliseconds(comn::DateTime(9, 950)));
    EXPECT_EQ(-950, comn::DateTime(9, 950).diffMilliseconds(comn::DateTime(10, 900)));

    struct Row {
        int64_t total;
        int64_t seconds;
        int64_t milliseconds;
    };
    // Negative totals split toward zero and both parts carry the sign: -1500 is -1 s and -500 ms,
    // not -2 s and 500 ms.
    const Row rows[] = {{0, 0, 0}, {999, 0, 999}, {1000, 1, 0}, {1234567, 1234, 567}, {-1500, -1, -500}};
    for (const Row& row : rows) {
        comn::DateTime t = comn::DateTime::fromMilliseconds(row.total);
        EXPECT_EQ(row.seconds, t.getSeconds()) << row.total;
        EXPECT_EQ(row.milliseconds, t.getMilliseconds()) << row.total;
        EXPECT_EQ(row.total, t.toMilliseconds());
    }

    comn::DateTime t(10, 900);
    t.addMilliseconds(150);
    EXPECT_EQ(comn::DateTime(11, 50), t);
    // 11050 - 2050 = 9000, so the result is exactly 9 s with no milliseconds left over.
    t.addMilliseconds(-2050);
    EXPECT_EQ(comn::DateTime(9, 0), t);
    EXPECT_TRUE(comn::DateTime(9, 0) < comn::DateTime(9, 1));
    EXPECT_TRUE(comn::DateTime(8, 999) < comn::DateTime(9, 0));
}

TEST_F(DateTimeTest, CalendarFieldsAndText) {
    struct Row {
        int64_t seconds;
        int ms;
        int year, month, day, hour, minute, second;
        const char* text;
        const char* textMs;
    };
    // Milliseconds are appended without padding: 5 gives ".5" and 0 gives ".0", so the text is not
    // a decimal fraction of a second.
    const Row rows[] = {
        {0, 0, 1970, 1, 1, 0, 0, 0, "1970-01-01 00:00:00", "1970-01-01 00:00:00.0"},
        {1704445387, 5, 2024, 1, 5, 9, 3, 7, "2024-01-05 09:03:07", "2024-01-05 09:03:07.5"},
        {1709164800, 120, 2024, 2, 29, 0, 0, 0, "2024-02-29 00:00:00", "2024-02-29 00:00:00.120"},
        {1735689599, 999, 2024, 12, 31, 23, 59, 59, "2024-12-31 23:59:59", "2024-12-31 23:59:59.999"},
        // Beyond 2038: 64-bit seconds do not wrap.
        {4102444800LL, 0, 2100, 1, 1, 0, 0, 0, "2100-01-01 00:00:00", "2100-01-01 00:00:00.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        comn::DateTime t(row.seconds, row.ms);
        EXPECT_EQ(row.year, t.getYear());
        EXPECT_EQ(row.month, t.getMonth());
        EXPECT_EQ(row.day, t.getDay());
        EXPECT_EQ(row.hour, t.getHour());
        EXPECT_EQ(row.minute, t.getMinute());
        EXPECT_EQ(row.second, t.getSecond());
        EXPECT_EQ(row.ms, t.getMilliseconds());
        EXPECT_EQ(row.text, t.toString());
        EXPECT_EQ(row.textMs, t.toStringWithMilliseconds());
    }

    // Into a caller's buffer: cut to fit, the full length reported.
    char date[11];
    // The buffer takes ten characters and the terminator, just the date; the return value still
    // counts the whole text, 19 characters plus ".0".
    EXPECT_EQ(21, comn::DateTime(0, 0).formatWithMilliseconds(date, sizeof(date)));
    EXPECT_STREQ("1970-01-01", date);
}

TEST_F(DateTimeTest, NowIsTheSameClockAsTimeOfDay) {
    comn::TimeOfDay before;
    ASSERT_EQ(0, comn::getTimeOfDay(&before));
    comn::DateTime a = comn::DateTime::now();
    comn::DateTime b;
    b.setNow();
    comn::TimeOfDay after;
    ASSERT_EQ(0, comn::getTimeOfDay(&after));
    EXPECT_EQ(-1, comn::getTimeOfDay(nullptr));

    EXPECT_GE(before.microseconds, 0);
    EXPECT_LT(before.microseconds, 1000000);
    EXPECT_GE(a.getMilliseconds(), 0);
    EXPECT_LT(a.getMilliseconds(), 1000);
    // Unless the system clock is set back while the test runs.
    EXPECT_GE(b.diffMilliseconds(a), 0);
    // Microseconds are cut to whole milliseconds because DateTime keeps no finer part; an uncut
    // lower bound could exceed a reading taken in the same millisecond.
    EXPECT_GE(a.toMilliseconds(), before.seconds * 1000 + before.microseconds / 1000);
    EXPECT_LE(b.toMilliseconds(), after.seconds * 1000 + after.microseconds / 1000);
    EXPECT_GE(a.elapsedMilliseconds(), 0);
    EXPECT_GT(a.getYear(), 2000);
}

}  // namespace
