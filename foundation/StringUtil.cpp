#include "StringUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ResultCodes.h"

namespace comn {

namespace {

const size_t kFormatStackSize = 2048;

template <typename T>
void readNumber(const std::string& text, T& out) {
    std::istringstream in(text);
    T value{};
    if (in >> value) {
        out = value;
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int formatV(char** buffer, int size, const char* fmt, va_list args) {
    if (!buffer || !fmt) {
        return -1;
    }
    char* own = *buffer;
    if (!own || size < 0) {
        size = 0;
    }
    // Every attempt consumes its own copy: a va_list may be walked only once.
    va_list attempt;
    va_copy(attempt, args);
    int length = vsnprintf(size > 0 ? own : nullptr, static_cast<size_t>(size), fmt, attempt);
    va_end(attempt);
    if (length < 0) {
        return -1;
    }
    if (length < size) {
        return length;
    }
    char* heap = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!heap) {
        return -1;
    }
    va_copy(attempt, args);
    int again = vsnprintf(heap, static_cast<size_t>(length) + 1, fmt, attempt);
    va_end(attempt);
    if (again < 0 || again > length) {
        free(heap);
        return -1;
    }
    *buffer = heap;
    return again;
}

std::string format(const char* fmt, ...) {
    char stack[kFormatStackSize];
    char* buffer = stack;
    va_list args;
    va_start(args, fmt);
    int length = formatV(&buffer, sizeof(stack), fmt, args);
    va_end(args);
    if (length < 0) {
        return std::string();
    }
    std::string text(buffer, static_cast<size_t>(length));
    if (buffer != stack) {
        free(buffer);
    }
    return text;
}

void fromString(const std::string& text, int& out) { readNumber(text, out); }
void fromString(const std::string& text, int64_t& out) { readNumber(text, out); }
void fromString(const std::string& text, double& out) { readNumber(text, out); }

std::string toString(bool value) { return value ? "1" : "0"; }

bool toBool(const std::string& text) {
    return !(text.empty() || text == "0" || text == "false" || text == "False" || text == "FALSE");
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace {

bool splitAt(const std::string& text, size_t pos, std::string& head, std::string& tail) {
    if (pos == std::string::npos) {
        head = text;
        tail.clear();
        return false;
    }
    // Copy through temporaries: head or tail may be the text itself.
    std::string before = text.substr(0, pos);
    std::string after = text.substr(pos + 1);
    head.swap(before);
    tail.swap(after);
    return true;
}

}  // namespace

bool splitFirst(const std::string& text, char sep, std::string& head, std::string& tail) {
    return splitAt(text, text.find(sep), head, tail);
}

bool splitLast(const std::string& text, char sep, std::string& head, std::string& tail) {
    return splitAt(text, text.rfind(sep), head, tail);
}

void toLower(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::string firstWord(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) {
        ++begin;
    }
    size_t end = begin;
    while (end < text.size() && !isBlank(text[end])) {
        ++end;
    }
    return text.substr(begin, end - begin);
}

int copyString(char* dest, size_t size, const std::string& source) {
    if (!dest || size == 0) {
        return av::result::kInvalid;
    }
    size_t n = source.size() < size - 1 ? source.size() : size - 1;
    memcpy(dest, source.data(), n);
    dest[n] = '\0';
    return av::result::kOk;
}

bool writeFile(const void* data, size_t size, const char* path, bool append) {
    if (!path || (!data && size > 0)) {
        return false;
    }
    FILE* file = fopen(path, append ? "ab" : "wb");
    if (!file) {
        return false;
    }
    bool ok = size == 0 || fwrite(data, 1, size, file) == size;
    if (fclose(file) != 0) {
        ok = false;
    }
    return ok;
}

}  // namespace comn
