#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Small text helpers. All functions are re-entrant, keep no state and never throw for bad input.
namespace comn {

// printf-style formatting into a string (a 2048-byte stack buffer, the heap when the text needs
// more). An invalid format gives an empty text.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats into *buffer of `size` bytes. When the text does not fit, *buffer is replaced by a
// malloc'ed buffer of length + 1 that the caller frees with free() when it differs from its own.
// Result: the text length; -1 on a formatting error, with *buffer left as it was.
int formatV(char** buffer, int size, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));

// Reads a number from the start of the text with a string stream (leading blanks skipped, reading
// stops at the first character that cannot belong to the number). `out` is left unchanged when
// no number can be read.
void fromString(const std::string& text, int& out);
void fromString(const std::string& text, int64_t& out);
void fromString(const std::string& text, double& out);

// "1" or "0".
std::string toString(bool value);

// False for "", "0", "false", "False" and "FALSE"; true for any other text.
bool toBool(const std::string& text);

// Exact, case-sensitive prefix and suffix tests.
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);

// Split at the first (last) separator: true with head and tail around it; without a separator,
// head is the whole text, tail empty, and the result false.
bool splitFirst(const std::string& text, char sep, std::string& head, std::string& tail);
bool splitLast(const std::string& text, char sep, std::string& head, std::string& tail);

// Lower-cases ASCII letters in place; other bytes stay.
void toLower(std::string& text);

// The first word of the text, words being delimited by blanks (spaces and tabs); leading blanks
// are skipped. Empty when the text holds only blanks.
std::string firstWord(const std::string& text);

// Copies at most size - 1 characters and a terminating zero into dest (a longer source is cut).
// Result: 0 (kOk); 22 (kInvalid) with nothing copied for a null dest or a size of 0.
int copyString(char* dest, size_t size, const std::string& source);

// Writes the bytes into the file at path, appending or replacing it. False when the file cannot
// be opened, written or closed.
bool writeFile(const void* data, size_t size, const char* path, bool append);

}  // namespace comn
