/*
 * Pins down how the probe reads single reply headers. parse_probe_number accepts only plain
 * unsigned decimal text, and probe_value_counts decides which header values are looked at at all.
 * The size, range-support, total and validator helpers build on both over an http::HeaderMap and
 * match header names regardless of case. The validator cases fix the order of preference between
 * ETag and Last-Modified. The FileValidator cases fix how a later reply is compared with a
 * validator and which validator is sent back as If-Range.
 */
#include <gtest/gtest.h>

#include "downloader/probe.hpp"

namespace vadm {
namespace {

// Builds a map holding one header, so each case below feeds a helper exactly one name and value.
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
    // The accepted form is an optional single '+', then one or more digits with leading zeros
    // allowed, with nothing before or after, up to UINT64_MAX; the value one past it overflows and
    // must give nullopt rather than wrap around.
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
        // The failing input is printed in quotes so that a leading or trailing space shows.
        EXPECT_EQ(parse_probe_number(c.text), c.expected) << '"' << c.text << '"';
    }
}

// Tab and the characters from space to '~' count; a single byte of 0x7F, a control byte such as
// 0x01, or any byte above 0x7F makes the whole value not count.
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
    // The value starts with a digit, but its bytes above 0x7F fail probe_value_counts, so no size
    // is read at all.
    EXPECT_EQ(size_from_content_length(with("Content-Length", "1\xC2\xB2")), std::nullopt);
    // Only Content-Length is read: the same number under another header name gives no size.
    EXPECT_EQ(size_from_content_length(with("Content-Type", "1000")), std::nullopt);
}

TEST(ProbeHeaderTest, RangeSupportWhenAcceptRangesMentionsBytes) {
    EXPECT_TRUE(range_support_from_accept_ranges(with("Accept-Ranges", "bytes")));
    EXPECT_TRUE(range_support_from_accept_ranges(with("accept-ranges", "Bytes")));
    // The value is read as a list in which any token equal to 'bytes' in any case is enough;
    // 'byte' on its own does not match.
    EXPECT_TRUE(range_support_from_accept_ranges(with("Accept-Ranges", "none, BYTES")));
    EXPECT_FALSE(range_support_from_accept_ranges(with("Accept-Ranges", "none")));
    EXPECT_FALSE(range_support_from_accept_ranges(with("Accept-Ranges", "byte")));
    // A value that fails probe_value_counts is ignored, even though it begins with 'bytes'.
    EXPECT_FALSE(range_support_from_accept_ranges(with("Accept-Ranges", "bytes\xC3\xA9")));
    EXPECT_FALSE(range_support_from_accept_ranges(http::HeaderMap()));
}

TEST(ProbeHeaderTest, TotalFromContentRange) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> expected;
    };
    // As the expected values show, only the text after the first '/' and before any second '/' is
    // parsed, with the same number rules: '*', an empty total, a leading space or '-' give
    // nullopt, while '+1000' gives 1000; the unit and range before the slash are not checked, so
    // '/42' alone gives 42.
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

TEST(ProbeHeaderTest, ValidatorPrefersAStrongETagThenTheDate) {
    using Kind = FileValidator::Kind;
    const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<FileValidator> expected;
    };
    // Order of preference: a strong ETag, then Last-Modified, and a weak ETag (prefixed W/) only
    // when nothing else is present. The order of headers in the reply does not matter, an ETag
    // that fails probe_value_counts is skipped, and empty values give no validator.
    const Case cases[] = {
        {"strong ETag", {{"ETag", "\"v1\""}}, FileValidator{Kind::ETag, "\"v1\""}},
        {"strong ETag before a date",
         {{"Last-Modified", date}, {"etag", "\"v1\""}},
         FileValidator{Kind::ETag, "\"v1\""}},
        {"date before a weak ETag",
         {{"ETag", "W/\"v1\""}, {"Last-Modified", date}},
         FileValidator{Kind::LastModified, date}},
        {"weak ETag alone", {{"ETag", "W/\"v1\""}}, FileValidator{Kind::ETag, "W/\"v1\""}},
        {"date alone", {{"last-modified", date}}, FileValidator{Kind::LastModified, date}},
        {"an ETag that does not count",
         {{"ETag", "\"caf\xC3\xA9\""}, {"Last-Modified", date}},
         FileValidator{Kind::LastModified, date}},
        {"empty values", {{"ETag", ""}, {"Last-Modified", ""}}, std::nullopt},
        {"neither", {{"Content-Length", "10"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        http::HeaderMap headers;
        for (const auto& [name, value] : c.headers) {
            headers.append(name, value);
        }
        EXPECT_EQ(validator_from_headers(headers), c.expected) << c.label;
    }
}

// is_same_version compares the reply's text with the stored text exactly, case included, so a
// strong and a weak tag for the same version differ, and a missing header is never the same
// version.
TEST(FileValidatorTest, RepliesOfTheSameVersionCarryTheSameText) {
    using Kind = FileValidator::Kind;
    const FileValidator strong{Kind::ETag, "\"v1\""};
    const FileValidator weak{Kind::ETag, "W/\"v1\""};
    const FileValidator date{Kind::LastModified, "Tue, 14 Nov 2023 22:13:20 GMT"};
    struct Case {
        const FileValidator& expected;
        std::optional<std::string_view> reply;
        bool same;
    };
    const Case cases[] = {
        {strong, "\"v1\"", true},
        {strong, "\"v2\"", false},
        {strong, "W/\"v1\"", false},
        {strong, "\"V1\"", false},
        {strong, std::nullopt, false},
        {weak, "W/\"v1\"", true},
        {weak, "\"v1\"", false},
        {date, "Tue, 14 Nov 2023 22:13:20 GMT", true},
        {date, "Wed, 15 Nov 2023 22:13:20 GMT", false},
        {date, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_same_version(c.expected, c.reply), c.same)
            << c.expected.value << " / " << c.reply.value_or("none");
    }
    // Only a strong ETag goes out as If-Range.
    EXPECT_EQ(if_range_value(strong), "\"v1\"");
    // A weak ETag and a date both give nullopt, so a request made with either of them carries no
    // If-Range.
    EXPECT_EQ(if_range_value(weak), std::nullopt);
    EXPECT_EQ(if_range_value(date), std::nullopt);
}

}  // namespace
}  // namespace vadm
