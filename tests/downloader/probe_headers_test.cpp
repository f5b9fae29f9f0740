#include <gtest/gtest.h>

#include "downloader/probe.hpp"

namespace vadm {
namespace {

http::HeaderMap with(const char* name, std::string value) {
    http::HeaderMap headers;
    headers.append(name, std::move(value));
    return headers;
}

TEST(ProbeNumberTest, UnsignedDecimalWithOptionalPlus) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"+12", 12},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // one past the largest
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"1 2", std::nullopt},
        {"12abc", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_probe_number(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ProbeHeaderTest, ValuesCountOnlyAsPrintableAsciiAndTabs) {
    EXPECT_TRUE(probe_value_counts("bytes 0-0/1000"));
    EXPECT_TRUE(probe_value_counts("a\tb ~"));
    EXPECT_FALSE(probe_value_counts("caf\xC3\xA9"));
    EXPECT_FALSE(probe_value_counts("a\x7F"));
    EXPECT_FALSE(probe_value_counts("a\x01"));
}

TEST(ProbeHeaderTest, SizeFromContentLength) {
    EXPECT_EQ(size_from_content_length(with("Content-Length", "1000")), 1000u);
    EXPECT_EQ(size_from_content_length(with("content-length", "+5")), 5u);
    EXPECT_EQ(size_from_content_length(with("Content-Length", "-1")), std::nullopt);
    EXPECT_EQ(size_from_content_length(with("Content-Length", "ten")), std::nullopt);
    EXPECT_EQ(size_from_content_length(with("Content-Length", "1\xC2\xB2")), std::nullopt);
    EXPECT_EQ(size_from_content_length(with("Content-Type", "1000")), std::nullopt);
}

TEST(ProbeHeaderTest, RangeSupportWhenAcceptRangesMentionsBytes) {
    EXPECT_TRUE(range_support_from_accept_ranges(with("Accept-Ranges", "bytes")));
    EXPECT_TRUE(range_support_from_accept_ranges(with("accept-ranges", "Bytes")));
    EXPECT_TRUE(range_support_from_accept_ranges(with("Accept-Ranges", "none, BYTES")));
    EXPECT_FALSE(range_support_from_accept_ranges(with("Accept-Ranges", "none")));
    EXPECT_FALSE(range_support_from_accept_ranges(with("Accept-Ranges", "byte")));
    EXPECT_FALSE(range_support_from_accept_ranges(with("Accept-Ranges", "bytes\xC3\xA9")));
    EXPECT_FALSE(range_support_from_accept_ranges(http::HeaderMap()));
}

TEST(ProbeHeaderTest, TotalFromContentRange) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"bytes 0-0/1000", 1000},
        {"bytes 0-0/*", std::nullopt},
        {"bytes 0-0", std::nullopt},
        {"bytes 0-0/1000/7", 1000},
        {"bytes 0-0/", std::nullopt},
        {"bytes 0-0/ 1000", std::nullopt},
        {"bytes 0-0/+1000", 1000},
        {"bytes 0-0/-5", std::nullopt},
        {"/42", 42},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(total_from_content_range(with("Content-Range", c.value)), c.expected)
            << '"' << c.value << '"';
    }
    EXPECT_EQ(total_from_content_range(http::HeaderMap()), std::nullopt);
}

}  // namespace
}  // namespace vadm
