/*
 * Reads the system's wall clock and converts instants to local calendar fields, text and
 * millisecond arithmetic. Both current-time entry points go through readClock, one cutting its
 * nanoseconds to milliseconds, the other to microseconds. Calendar getters and formatters share
 * toLocalTime, while differences and additions work on the stored seconds and milliseconds,
 * independent of time zone.
 */
#include "DateTime.h"

#include <cstdio>

namespace comn {

namespace {

// The only clock read; every other member derives from it.
void readClock(int64_t& seconds, int64_t& nanoseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    seconds = static_cast<int64_t>(ts.tv_sec);
    nanoseconds = static_cast<int64_t>(ts.tv_nsec);
}

}  // namespace

DateTime DateTime::now() {
    DateTime value;
    value.setNow();
    return value;
}

void DateTime::setNow() {
    int64_t nanoseconds = 0;
    readClock(seconds_, nanoseconds);
    milliseconds_ = nanoseconds / 1000000;
}

// The parts keep the sign of total: -1500 becomes -1 s and -500 ms, which toMilliseconds joins
// back to -1500.
DateTime DateTime::fromMilliseconds(int64_t total) {
    int64_t seconds = total / 1000;  // truncates toward zero
    return DateTime(seconds, total - seconds * 1000);
}

struct tm DateTime::toLocalTime() const {
    struct tm fields = {};
    time_t t = static_cast<time_t>(seconds_);
    localtime_r(&t, &fields);
    return fields;
}

// Each getter converts afresh; to read several fields, call toLocalTime once.
int DateTime::getYear() const { return toLocalTime().tm_year + 1900; }
int DateTime::getMonth() const { return toLocalTime().tm_mon + 1; }
int DateTime::getDay() const { return toLocalTime().tm_mday; }
int DateTime::getHour() const { return toLocalTime().tm_hour; }
int DateTime::getMinute() const { return toLocalTime().tm_min; }
int DateTime::getSecond() const { return toLocalTime().tm_sec; }

// The millisecond parts may differ either way: 5 s 100 ms less 3 s 900 ms is 2000 + 100 - 900 =
// 1200.
int64_t DateTime::diffMilliseconds(const DateTime& earlier) const {
    return (seconds_ - earlier.seconds_) * 1000 + milliseconds_ - earlier.milliseconds_;
}

// Follows the wall clock, so the result is negative if the clock was set back past this value.
int64_t DateTime::elapsedMilliseconds() const { return now().diffMilliseconds(*this); }

void DateTime::addMilliseconds(int64_t ms) { *this = fromMilliseconds(toMilliseconds() + ms); }

std::string DateTime::toString() const {
    struct tm fields = toLocalTime();
    char text[64];
    size_t n = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &fields);
    return std::string(text, n);
}

int DateTime::formatWithMilliseconds(char* buffer, size_t size) const {
    struct tm fields = toLocalTime();
    return snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%d", fields.tm_year + 1900, fields.tm_mon + 1,
                    fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<int>(milliseconds_));
}

std::string DateTime::toStringWithMilliseconds() const {
    char text[96];
    int n = formatWithMilliseconds(text, sizeof(text));
    // snprintf reports the untruncated length, so n is capped at the 95 characters text can hold;
    // an error gives an empty string.
    return n > 0 ? std::string(text, static_cast<size_t>(n) < sizeof(text) ? n : sizeof(text) - 1) : std::string();
}

int getTimeOfDay(TimeOfDay* tv) {
    if (!tv) {
        return -1;
    }
    int64_t nanoseconds = 0;
    readClock(tv->seconds, nanoseconds);
    tv->microseconds = static_cast<int32_t>(nanoseconds / 1000);
    return 0;
}

}  // namespace comn
