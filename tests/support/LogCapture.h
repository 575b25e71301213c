#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Log.h"

namespace testsupport {

// Collects the log lines of the library the test links while it lives, with their levels. The
// log has one callback, so only one capture may live at a time.
class LogCapture {
public:
    LogCapture() {
        {
            std::lock_guard<std::mutex> guard(lock());
            lines().clear();
        }
        CLog::setCallback(&write);
    }
    ~LogCapture() { CLog::setCallback(nullptr); }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many lines begin with prefix; at `level` only, when one is given (CLog::Level).
    int count(const std::string& prefix, int level = kAnyLevel) const {
        std::lock_guard<std::mutex> guard(lock());
        int n = 0;
        for (const Line& line : lines())
            n += line.text.compare(0, prefix.size(), prefix) == 0 && (level == kAnyLevel || line.level == level);
        return n;
    }

    // How many lines contain text.
    int countContaining(const std::string& text) const { return countContaining(text, CLog::kAll); }

    // How many lines at `level` or above contain text.
    int countContaining(const std::string& text, int level) const {
        std::lock_guard<std::mutex> guard(lock());
        int n = 0;
        for (const Line& line : lines()) n += line.level >= level && line.text.find(text) != std::string::npos;
        return n;
    }

    static constexpr int kAnyLevel = -1;

private:
    struct Line {
        int level;
        std::string text;
    };

    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<Line>& lines() {
        static std::vector<Line> v;
        return v;
    }
    static void write(int level, const char* text, int length, int) {
        std::lock_guard<std::mutex> guard(lock());
        lines().push_back(Line{level, std::string(text, static_cast<size_t>(length))});
    }
};

}  // namespace testsupport

namespace rendertest {
using testsupport::LogCapture;
}  // namespace rendertest
