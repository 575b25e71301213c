#pragma once

// Small helpers shared by the fuzz targets: a scratch folder for parsers that read files, a
// check that ends the run on a broken invariant, and a reader over the input's bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// A broken invariant is a finding: end the run so that the fuzzer keeps the input.
inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// One scratch folder per process, removed at exit; files in it are rewritten per input.
class ScratchDir {
public:
    static const std::string& path() {
        static ScratchDir instance;
        return instance.path_;
    }

    static std::string file(const char* name) { return path() + "/" + name; }

    // Writes `size` bytes to the named scratch file; false when it cannot.
    static bool write(const std::string& file, const uint8_t* data, size_t size) {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) return false;
        const bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
        return std::fclose(out) == 0 && ok;
    }

private:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mt-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }

    std::string path_;
};

// Takes values off the front of the input; answers 0 once it is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return size_ > 0 ? (--size_, *data_++) : 0; }
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | u8();
        return value;
    }
    int64_t i64() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | u8();
        return static_cast<int64_t>(value);
    }
    // The next n bytes (fewer when the input ends).
    std::string take(size_t n) {
        n = n < size_ ? n : size_;
        std::string out(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return out;
    }
    std::string rest() { return take(size_); }
    size_t left() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace fuzz
