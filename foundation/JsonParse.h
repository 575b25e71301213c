#pragma once

// The one parse of JSON text that came from outside (a peer's answer, a file's record).
// jsoncpp throws on some input instead of answering false (arrays or objects nested deeper
// than its limit); here every such refusal is a plain parse failure, so hostile text can never
// end the process. Stateless: any thread.

#include <cstddef>
#include <string>

#include <json/value.h>

namespace comn {

// Parses `size` bytes at `text` into `root` (comments allowed, not kept). False on a syntax
// error or on anything jsoncpp refuses; `root` is then unspecified.
bool parseJson(const char* text, size_t size, Json::Value& root);
bool parseJson(const std::string& text, Json::Value& root);

}  // namespace comn
