/*
 * Feeds texts to comn::parseJson and checks that malformed, empty, binary or too deeply nested
 * input comes back as false instead of escaping as an exception. The helpers build texts of exact
 * nesting depth, so that the table can sit right on the reader's limit and one step past it.
 */
#include "JsonParse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(char open, char close, int depth) {
    // A depth of 3 with brackets gives "[[[]]]", which is balanced, so depth is the one thing that
    // can make it fail.
    return std::string(depth, open) + std::string(depth, close);
}

// {"a":{"a":...1...}}
std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

TEST(JsonParseTest, RefusalsAreParseFailuresNotExceptions) {
    const struct {
        const char* name;
        std::string text;
        bool ok;
    } rows[] = {
        {"object", R"({"codec": 28, "width": 320})", true},
        {"comments allowed", "/* peer */ {\"codec\": 28} // end", true},
        {"arrays at the reader's limit", nested('[', ']', 1000), true},
        // Deeper than the reader's limit: jsoncpp throws instead of answering false.
        {"arrays one deeper", nested('[', ']', 1001), false},
        {"objects one deeper", nestedObjects(1001), false},
        {"unclosed", "{\"codec\": 28", false},
        {"empty", "", false},
        {"bytes", std::string("\xff\xfe\x00\x01", 4), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new root for each row keeps one parse's result out of the next.
        Json::Value root;
        EXPECT_EQ(comn::parseJson(row.text, root), row.ok);
    }
    Json::Value root;
    ASSERT_TRUE(comn::parseJson(R"({"codec": 28})", root));
    EXPECT_EQ(root["codec"].asInt(), 28);
    // A null pointer is refused even when the length says 4.
    EXPECT_FALSE(comn::parseJson(nullptr, 4, root));
}

}  // namespace
