#pragma once

// Copies text into the fixed, zero-terminated character arrays of the store's records,
// keeping the first N-1 characters of a longer text. Null copies as empty.

#include <cstring>
#include <string>

namespace av {

template <size_t N>
void copyText(char (&dst)[N], const char* src)
{
    const size_t len = src ? std::strlen(src) : 0;
    const size_t n = len < N - 1 ? len : N - 1;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

template <size_t N>
void copyText(char (&dst)[N], const std::string& src)
{
    copyText(dst, src.c_str());
}

}  // namespace av
