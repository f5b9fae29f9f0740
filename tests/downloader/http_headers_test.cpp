/*
 * Checks the header handling behind outgoing requests and the fixed texts the fallback prints.
 * Caller headers pass through filter_request_headers, which trims them and drops names that would
 * disturb the request but keeps pairs it cannot judge. apply_request_headers then skips pairs that
 * fail is_valid_header_name or is_valid_header_value and replaces target values by name in any
 * letter case. build_request puts Range and If-Range after the caller's headers. The per-kind
 * fallback messages and the status-line formatting are pinned exactly, since callers compare them
 * as whole strings.
 */
#include "http/http_headers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloader/http_fallback.hpp"
#include "http/http_status.hpp"

namespace vadm::http {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// One table row: label names the row, input is what a caller supplies, and kept is the exact
// expected result, including order, duplicates and letter case.
struct FilterCase {
    const char* label;
    RequestHeaders input;
    RequestHeaders kept;
};

// Makes a failing case print its label instead of the raw bytes of the structure.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.label;
}

class FilterRequestHeadersTest : public ::testing::TestWithParam<FilterCase> {};

// The whole vector is compared, so dropping, reordering or re-casing any pair fails the case.
TEST_P(FilterRequestHeadersTest, KeepsOnlyTrimmedHarmlessPairs) {
    EXPECT_EQ(filter_request_headers(GetParam().input), GetParam().kept);
}

// The final lambda turns each label into the test's name, so labels must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterRequestHeadersTest,
    ::testing::Values(
        FilterCase{"trims_name_and_value",
                   {{"  Referer\t", " https://example.test/page  "}},
                   {{"Referer", "https://example.test/page"}}},
        FilterCase{"unicode_blanks_are_trimmed_too",
                   {{"\u00A0X-Note\u2003", "\u3000value\u00A0"}},
                   {{"X-Note", "value"}}},
        FilterCase{"empty_after_trimming_is_dropped",
                   {{"Cookie", "   "}, {"  ", "value"}, {"", ""}, {"X-Keep", "1"}},
                   {{"X-Keep", "1"}}},
        FilterCase{"disturbing_names_in_any_case_are_dropped",
                   {{"Host", "a"},
                    {"CONTENT-LENGTH", "1"},
                    {"connection", "close"},
                    {"RANGE", "bytes=1-2"},
                    {"Accept-Encoding", "gzip"},
                    {"Transfer-Encoding", "chunked"},
                    {" range ", "bytes=0-"}},
                   {}},
        // No proxy is ever used, so proxy credentials would only reach the origin server.
        FilterCase{"proxy_credentials_are_dropped",
                   {{"Proxy-Authorization", "Basic dTpw"},
                    {"PROXY-AUTHORIZATION", "Basic eDp5"},
                    {"X-Proxy-Authorization-Note", "kept"}},
                   {{"X-Proxy-Authorization-Note", "kept"}}},
        FilterCase{"referer_cookie_and_user_agent_pass_in_order",
                   {{"Cookie", "a=1"}, {"Referer", "r"}, {"User-Agent", "UA/1"}},
                   {{"Cookie", "a=1"}, {"Referer", "r"}, {"User-Agent", "UA/1"}}},
        FilterCase{"repeated_names_both_kept_and_case_kept",
                   {{"x-dup", "1"}, {"X-Dup", "2"}},
                   {{"x-dup", "1"}, {"X-Dup", "2"}}},
        FilterCase{"names_merely_containing_a_dropped_name_pass",
                   {{"X-Range", "1"}, {"Hostname", "h"}},
                   {{"X-Range", "1"}, {"Hostname", "h"}}},
        // Validity is the next step's business: the filter keeps what it cannot judge.
        FilterCase{"invalid_pairs_are_left_for_the_next_step",
                   {{"Bad Name", "v"}, {"X-Line", "a\r\nInjected: 1"}},
                   {{"Bad Name", "v"}, {"X-Line", "a\r\nInjected: 1"}}}),
    [](const auto& tested) { return std::string(tested.param.label); });

// The accepted name holds the punctuation a token may contain; the empty name, a space, a colon, a
// quote and non-ASCII bytes are each refused.
TEST(HeaderValidityTest, NamesAreTokens) {
    EXPECT_TRUE(is_valid_header_name("X-Custom_Header.1~!#$%&'*+^`|"));
    EXPECT_FALSE(is_valid_header_name(""));
    EXPECT_FALSE(is_valid_header_name("Bad Name"));
    EXPECT_FALSE(is_valid_header_name("Colon:"));
    EXPECT_FALSE(is_valid_header_name("Quote\""));
    EXPECT_FALSE(is_valid_header_name("Caf\xC3\xA9"));
}

// An empty value, a tab and UTF-8 bytes pass, while CR, LF, NUL and DEL are refused, so a value
// cannot start a second header line.
TEST(HeaderValidityTest, ValuesRefuseControlCharactersButTab) {
    EXPECT_TRUE(is_valid_header_value(""));
    EXPECT_TRUE(is_valid_header_value("text/html; q=0.9\tmore"));
    EXPECT_TRUE(is_valid_header_value("caf\xC3\xA9"));
    EXPECT_FALSE(is_valid_header_value("a\r\nInjected: 1"));
    EXPECT_FALSE(is_valid_header_value("a\nb"));
    // The explicit length of 3 keeps the embedded NUL inside the string instead of ending it
    // there.
    EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
    EXPECT_FALSE(is_valid_header_value("del\x7F"));
}

TEST(ApplyRequestHeadersTest, ReplacesByNameAndLeavesOtherNames) {
    HeaderMap target;
    target.append("User-Agent", "default");
    target.append("Accept", "*/*");
    target.append("X-Old", "1");
    target.append("x-old", "2");

    // Names match in any case: "user-agent" removes "User-Agent", and "X-Old" removes both "X-Old"
    // and "x-old". Each replaced name is re-added at the end with the incoming spelling, so
    // untouched Accept moves to the front.
    apply_request_headers(target, {{"user-agent", "UA/2"}, {"X-Old", "3"}, {"X-New", "4"}});

    EXPECT_THAT(target.entries(), ElementsAre(Pair("Accept", "*/*"), Pair("user-agent", "UA/2"),
                                              Pair("X-Old", "3"), Pair("X-New", "4")));
}

// Within one call a repeated name adds a value: "Cookie" first clears "old=1", then "cookie" is
// appended beside "a=1". Invalid pairs leave nothing behind, not even the name smuggled in after
// CR LF.
TEST(ApplyRequestHeadersTest, RepeatedNamesAddValuesAndInvalidPairsAreSkipped) {
    HeaderMap target;
    target.append("Cookie", "old=1");
    apply_request_headers(
        target,
        {{"Cookie", "a=1"}, {"Bad Name", "x"}, {"X-Line", "a\r\nInjected: 1"}, {"cookie", "b=2"}});
    EXPECT_THAT(target.entries(), ElementsAre(Pair("Cookie", "a=1"), Pair("cookie", "b=2")));
    EXPECT_FALSE(target.contains("Bad Name"));
    EXPECT_FALSE(target.contains("X-Line"));
    EXPECT_FALSE(target.contains("Injected"));
}

// The only incoming pair is invalid, so it is skipped before any removal and the existing "kept"
// survives.
TEST(ApplyRequestHeadersTest, AnInvalidPairDoesNotClearTheTargetsValues) {
    HeaderMap target;
    target.append("X-Keep", "kept");
    apply_request_headers(target, {{"X-Keep", "bad\nvalue"}});
    EXPECT_THAT(target.entries(), ElementsAre(Pair("X-Keep", "kept")));
}

// Caller headers keep their order, and Range is appended after them. The kind chooses the method:
// Segment sends GET and ProbeHead sends HEAD.
TEST(BuildRequestTest, RangeComesAfterTheDownloadsHeaders) {
    OutgoingRequest outgoing;
    outgoing.kind = RequestKind::Segment;
    outgoing.url = "http://127.0.0.1:1/file";
    outgoing.range = "bytes=10-19";
    outgoing.total_limit = true;
    const Request request = build_request(outgoing, {{"Referer", "r"}, {"Cookie", "c"}});
    EXPECT_EQ(request.method, Method::Get);
    EXPECT_EQ(request.url, "http://127.0.0.1:1/file");
    EXPECT_THAT(request.headers.entries(), ElementsAre(Pair("Referer", "r"), Pair("Cookie", "c"),
                                                       Pair("Range", "bytes=10-19")));

    outgoing.kind = RequestKind::ProbeHead;
    // The range is cleared so that the HEAD check runs without a Range header.
    outgoing.range.reset();
    EXPECT_EQ(build_request(outgoing, {}).method, Method::Head);
}

TEST(BuildRequestTest, IfRangeComesLastAndReplacesTheDownloadsOwn) {
    OutgoingRequest outgoing;
    outgoing.kind = RequestKind::Segment;
    outgoing.url = "http://127.0.0.1:1/file";
    outgoing.range = "bytes=10-19";
    outgoing.if_range = "\"v2\"";
    // Every caller If-Range is dropped, in either case, and outgoing.if_range is written last,
    // after Range, so only the download's own validator is sent.
    const Request request =
        build_request(outgoing, {{"If-Range", "\"v1\""}, {"Referer", "r"}, {"if-range", "x"}});
    EXPECT_THAT(request.headers.entries(),
                ElementsAre(Pair("Referer", "r"), Pair("Range", "bytes=10-19"),
                            Pair("If-Range", "\"v2\"")));
}

// Segment number 7 shows up only in the Segment texts; the other kinds ignore it.
TEST(FallbackTextsTest, EveryKindHasItsLinesAndContext) {
    struct Expected {
        RequestKind kind;
        const char* first;
        const char* prefix;
        const char* context;
    };
    const Expected table[] = {
        {RequestKind::ProbeHead, "Primary HEAD failed. Retrying HEAD with HTTP/1.1...",
         "Primary HEAD error: ", "Fallback HTTP/1.1 HEAD request failed"},
        {RequestKind::ProbeRange,
         "Primary Range probe failed. Retrying Range probe with HTTP/1.1...",
         "Primary Range probe error: ", "Fallback HTTP/1.1 GET Range probe failed"},
        {RequestKind::ProbePlainGet,
         "Primary plain GET failed. Retrying plain GET with HTTP/1.1...",
         "Primary plain GET error: ", "Fallback HTTP/1.1 plain GET failed"},
        {RequestKind::SingleDownload,
         "Primary normal download failed. Retrying normal download with HTTP/1.1...",
         "Primary normal download error: ", "Fallback HTTP/1.1 normal download request failed"},
        {RequestKind::Segment, "Primary download failed for segment 7. Retrying with HTTP/1.1...",
         "Primary segment error: ", "Fallback HTTP/1.1 request failed for segment 7"},
    };
    // Each kind must yield all three strings exactly, because the fallback prints the first two
    // and uses the third as the error message.
    for (const auto& expected : table) {
        const FallbackTexts texts = fallback_texts(expected.kind, 7);
        EXPECT_EQ(texts.primary_failed, expected.first);
        EXPECT_EQ(texts.primary_error_prefix, expected.prefix);
        EXPECT_EQ(texts.fallback_context, expected.context);
    }
}

// Known codes give the code, a space and the standard phrase; 599 has no phrase, so only the code
// is returned, and reason_phrase yields an empty phrase for the unknown 299.
TEST(StatusTextTest, CodeWithStandardReasonPhrase) {
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(206), "206 Partial Content");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(405), "405 Method Not Allowed");
    EXPECT_EQ(status_text(416), "416 Range Not Satisfiable");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(418), "418 I'm a teapot");
    EXPECT_EQ(status_text(599), "599");
    EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace vadm::http
