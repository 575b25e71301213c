#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace comn {

// A wall-clock instant with millisecond resolution: seconds since 1970-01-01 00:00:00 UTC (64-bit,
// no 2038 wrap) and the milliseconds within that second. Calendar fields are those of the local
// time zone (localtime_r, so every getter may run on any thread). A plain value: copy it freely.
class DateTime {
public:
    DateTime() = default;
    DateTime(int64_t seconds, int64_t milliseconds) : seconds_(seconds), milliseconds_(milliseconds) {}

    // The current system time (CLOCK_REALTIME).
    static DateTime now();
    // Sets this value to the current system time.
    void setNow();

    // From a millisecond count since 1970 (split as below).
    static DateTime fromMilliseconds(int64_t total);

    int getYear() const;    // four digits
    int getMonth() const;   // 1 to 12
    int getDay() const;     // 1 to 31
    int getHour() const;    // 0 to 23
    int getMinute() const;
    int getSecond() const;
    int getMilliseconds() const { return static_cast<int>(milliseconds_); }

    int64_t getSeconds() const { return seconds_; }

    // seconds * 1000 + milliseconds.
    int64_t toMilliseconds() const { return seconds_ * 1000 + milliseconds_; }

    // This instant less `earlier`, in milliseconds.
    int64_t diffMilliseconds(const DateTime& earlier) const;

    // Milliseconds from this value to now.
    int64_t elapsedMilliseconds() const;

    // Adds (or, negative, subtracts) milliseconds; the value is renormalised.
    void addMilliseconds(int64_t ms);

    // Local time as "%Y-%m-%d %H:%M:%S" (no milliseconds).
    std::string toString() const;

    // Local time with milliseconds as "%04d-%02d-%02d %02d:%02d:%02d.%d" (milliseconds not padded).
    std::string toStringWithMilliseconds() const;
    // The same text into a caller's buffer, cut to size - 1 characters; snprintf's result.
    int formatWithMilliseconds(char* buffer, size_t size) const;

    // The local calendar fields.
    struct tm toLocalTime() const;

    bool operator==(const DateTime& o) const { return seconds_ == o.seconds_ && milliseconds_ == o.milliseconds_; }
    bool operator!=(const DateTime& o) const { return !(*this == o); }
    bool operator<(const DateTime& o) const {
        return seconds_ < o.seconds_ || (seconds_ == o.seconds_ && milliseconds_ < o.milliseconds_);
    }

private:
    int64_t seconds_ = 0;
    int64_t milliseconds_ = 0;
};

// Seconds and microseconds since 1970, the clock of DateTime::now.
struct TimeOfDay {
    int64_t seconds = 0;
    int32_t microseconds = 0;
};

// Fills *tv with the current time. Result: 0, or -1 for a null pointer.
int getTimeOfDay(TimeOfDay* tv);

}  // namespace comn
