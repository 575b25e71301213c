#pragma once

#include <cstddef>
#include <string>

namespace pranel {

// Decodes at most `maxBytes` bytes of UTF-8, stopping early at a zero byte.
// Each byte that does not start a well-formed sequence (stray continuation,
// overlong form, surrogate, above U+10FFFF, cut short) becomes one U+FFFD.
std::u32string decodeUtf8(const char* text, std::size_t maxBytes);

}  // namespace pranel
