/*
 * Checks that Utf8::isValid accepts each string in the first list, including the empty one and one
 * with an embedded NUL, and rejects each string in the second list.
 */
#include "support/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillsway {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    // This list holds std::string values so the three-byte string with an embedded NUL keeps its
    // length. The rejection list can use char pointers because none of its strings contains a NUL.
    for (const std::string& text :
         std::initializer_list<std::string>{"", "plain", "\xC2\x80", "\xE2\x9C\x8E", "\xED\x9F\xBF", "\xEE\x80\x80",
                                            "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", std::string("a\0b", 3)}) {
        EXPECT_TRUE(Utf8::isValid(text)) << text;
    }
    for (const char* text :
         {"\x80", "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF",
          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x9C", "\xE2\x28\x8E", "ok\xFF"}) {
        EXPECT_FALSE(Utf8::isValid(text)) << text;
    }
}

} // namespace
} // namespace quillsway
