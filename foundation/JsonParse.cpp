#include "JsonParse.h"

#include <exception>

#include <json/reader.h>

namespace comn {

bool parseJson(const char* text, size_t size, Json::Value& root) {
    if (text == nullptr) {
        return false;
    }
    try {
        Json::Reader reader;
        return reader.parse(text, text + size, root, false);
    } catch (const std::exception&) {
        // Nesting deeper than the reader's limit, or a value it cannot hold.
        return false;
    }
}

bool parseJson(const std::string& text, Json::Value& root) {
    return parseJson(text.data(), text.size(), root);
}

}  // namespace comn
