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
            levels().clear();
        }
        CLog::setCallback(&write);
    }
    ~LogCapture() { CLog::setCallback(nullptr); }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many lines begin with prefix.
    int count(const std::string& prefix) const {
        std::lock_guard<std::mutex> guard(lock());
        int n = 0;
        for (const std::string& line : lines()) n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    // How many lines contain text.
    int countContaining(const std::string& text) const { return countContaining(text, CLog::kAll); }

    // How many lines at `level` or above contain text.
    int countContaining(const std::string& text, int level) const {
        std::lock_guard<std::mutex> guard(lock());
        int n = 0;
        for (size_t i = 0; i < lines().size(); ++i)
            n += levels()[i] >= level && lines()[i].find(text) != std::string::npos;
        return n;
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> v;
        return v;
    }
    static std::vector<int>& levels() {
        static std::vector<int> v;
        return v;
    }
    static void write(int level, const char* text, int length, int) {
        std::lock_guard<std::mutex> guard(lock());
        lines().emplace_back(text, static_cast<size_t>(length));
        levels().push_back(level);
    }
};

}  // namespace testsupport

namespace rendertest {
using testsupport::LogCapture;
}  // namespace rendertest
