#pragma once

#include <string>

namespace foundationtest {

// The whole file as bytes; empty when it cannot be read.
std::string readAll(const std::string& path);

// Replaces the file with the text, byte for byte.
void writeText(const std::string& path, const std::string& text);

}  // namespace foundationtest
