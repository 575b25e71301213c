#pragma once

#include <cstddef>
#include <cstdint>

// Base64 with the standard alphabet of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9", "+", "/") and "="
// padding. Re-entrant, no state.
namespace comn {

// Writes the padded Base64 text of the input and a terminating zero into out. Result: out, or
// null when the input length is 0x3FFFFFFF or more, or outSize is below 4 * ((length + 2) / 3) + 1.
char* base64Encode(char* out, size_t outSize, const uint8_t* in, size_t length);

// Decodes at most `length` characters of text into out. A "=" ends the text. Result: the number of
// bytes written; 0 for an empty text; -1 for a character outside the alphabet (blanks and line
// ends included) or when the decoded bytes do not fit into outSize.
int base64Decode(uint8_t* out, size_t outSize, const char* text, size_t length);

}  // namespace comn
