/*
 * Checks that trim strips Unicode white space, not just ASCII, from both ends of UTF-8 text, while
 * keeping zero-width spaces and broken byte sequences. It also checks that is_blank agrees with
 * trim and that ascii_lower changes only ASCII letters.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace vadm {
namespace {

TEST(TrimTest, RemovesUnicodeWhiteSpaceOnBothSides) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {"  https://example.test/a b  ", "https://example.test/a b"},
        {"\u00A0\u3000x\u2029\u0085", "x"},              // no-break, ideographic, separators
        {"\u200Bx\u200B", "\u200Bx\u200B"},              // zero-width space is not white space
        {"\u2000\u200Ax", "x"},                          // the range U+2000..U+200A
        {"\xE3\x80 x \xE3\x80", "\xE3\x80 x \xE3\x80"},  // truncated sequences are kept
        {"\xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        // The input is printed on failure since several cases are invisible characters.
        EXPECT_EQ(trim(c.input), c.expected) << "input: " << c.input;
    }
    EXPECT_TRUE(is_blank(" \u3000 "));
    // A single non-space character makes the text not blank.
    EXPECT_FALSE(is_blank(" . "));
}

TEST(TrimTest, AsciiLowerLeavesOtherBytes) {
    // Bytes above 0x7F pass through unchanged, so multi-byte characters are never altered.
    EXPECT_EQ(ascii_lower("Content-Length \xC3\x89"), "content-length \xC3\x89");
}

}  // namespace
}  // namespace vadm
