/*
 * Checks how request bodies are read into a BrowserDownloadRequest or turned away with a
 * Rejection, through `extract_browser_request`. Accepted bodies must equal an expected record
 * field for field. Rejected bodies must carry status 400 (the text is not JSON) or 422 (the JSON
 * has the wrong shape), a fixed opening sentence, and a description naming the fault. Bodies full
 * of repeated keys are read under an address-space bound, and deep nesting must be refused without
 * a crash. The Content-Type check and the fixed rejection sentences are tested apart from the body
 * reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "browser_integration/browser_request.hpp"
#include "browser_integration/json_extraction.hpp"
#include "support/bounded_memory.hpp"
#include "support/case_names.hpp"

namespace vadm {
namespace {

// The body as the endpoint reads it: the request, or the rejection with its status and text.
std::variant<BrowserDownloadRequest, Rejection> read(const std::string& body) {
    // Returns the reader's variant unchanged, so each test decides for itself which alternative it
    // expects.
    return extract_browser_request(body);
}

// Every other field keeps its default, and records are compared with ==. A case built on this
// helper therefore passes only if the reader leaves every field but url at its default, as with
// the empty `[]` headers slot in "ArrayWithNulls".
BrowserDownloadRequest with_url(std::string url) {
    BrowserDownloadRequest request;
    request.url = std::move(url);
    return request;
}

// The name becomes the test's name through the generator lambda at the end of the suite.
struct AcceptedCase {
    const char* name;
    std::string body;
    BrowserDownloadRequest expected;

    // Test listings name the case rather than dumping its bytes.
    friend void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }
};

class AcceptedBodies : public ::testing::TestWithParam<AcceptedCase> {};

// The streamed message is only evaluated when the assertion fails, which is exactly when the
// variant holds a Rejection, so `std::get<Rejection>` cannot throw there.
TEST_P(AcceptedBodies, ReadAsTheRecord) {
    const auto outcome = read(GetParam().body);
    ASSERT_TRUE(std::holds_alternative<BrowserDownloadRequest>(outcome))
        << std::get<Rejection>(outcome).body;
    EXPECT_EQ(std::get<BrowserDownloadRequest>(outcome), GetParam().expected);
}

// The url keeps its leading and trailing spaces: the reader passes url through untrimmed. The
// object form "EveryField" and the positional form "ArrayOfSevenValues" both expect this record,
// and the array gives the fields in the order url, filename, connections, headers, referer,
// user_agent, cookie.
BrowserDownloadRequest full_request() {
    BrowserDownloadRequest request;
    request.url = " http://127.0.0.1/f.zip ";
    request.filename = "f.zip";
    request.connections = 4;
    request.headers = {{"Accept", "*/*"}, {"X-Two", "2"}};
    request.referer = "http://127.0.0.1/page";
    request.user_agent = "Agent/1";
    request.cookie = "a=b";
    return request;
}

// A request with `count` headers "n": "v".
std::string with_headers_body(std::size_t count) {
    // For count 0 this yields `{"url":"u","headers":[]}`; for count 2 it yields two header objects
    // joined by one comma. 256 headers are accepted and 257 are rejected, so the cap is exactly
    // 256.
    std::string body = R"({"url":"u","headers":[)";
    for (std::size_t i = 0; i < count; ++i) {
        body += std::string(i == 0 ? "" : ",") + R"({"name":"n","value":"v"})";
    }
    return body + "]}";
}

// Holds `count` identical copies, matching the body from with_headers_body one for one.
BrowserDownloadRequest with_headers(std::size_t count) {
    auto request = with_url("u");
    request.headers.assign(count, BrowserHeader{"n", "v"});
    return request;
}

// Takes a 64-bit count so that the largest accepted value, 18446744073709551615, fits exactly.
BrowserDownloadRequest with_connections(std::uint64_t count) {
    auto request = with_url("u");
    request.connections = count;
    return request;
}

INSTANTIATE_TEST_SUITE_P(
    ReadingRules, AcceptedBodies,
    ::testing::Values(
        AcceptedCase{"OnlyUrl", R"({"url":"http://127.0.0.1/a"})", with_url("http://127.0.0.1/a")},
        AcceptedCase{"EveryField",
                     R"({"url":" http://127.0.0.1/f.zip ","filename":"f.zip","connections":4,
                         "headers":[{"name":"Accept","value":"*/*"},{"name":"X-Two","value":"2"}],
                         "referer":"http://127.0.0.1/page","user_agent":"Agent/1","cookie":"a=b"})",
                     full_request()},
        AcceptedCase{"ArrayOfSevenValues",
                     R"([" http://127.0.0.1/f.zip ","f.zip",4,[["Accept","*/*"],["X-Two","2"]],
                         "http://127.0.0.1/page","Agent/1","a=b"])",
                     full_request()},
        AcceptedCase{"ArrayWithNulls", R"(["u",null,null,[],null,null,null])", with_url("u")},
        AcceptedCase{"NullOptionalsAreNone",
                     R"({"url":"u","filename":null,"connections":null,"referer":null,
                         "user_agent":null,"cookie":null})",
                     with_url("u")},
        AcceptedCase{"UnknownKeysSkippedWhateverTheirValue",
                     R"({"x":{"a":[1,{"b":null}],"c":true},"url":"u","y":[1,2.5,"z"],"z":null})",
                     with_url("u")},
        AcceptedCase{"RepeatedKeyInsideASkippedValue", R"({"url":"u","x":{"a":1,"a":2}})",
                     with_url("u")},
        AcceptedCase{"UnknownKeysOfAHeaderSkipped",
                     R"({"url":"u","headers":[{"value":"v","extra":[],"name":"n"}]})",
                     [] {
                         // Invoked at once to build an expected record with a single header, which
                         // none of the helpers gives.
                         auto request = with_url("u");
                         request.headers = {{"n", "v"}};
                         return request;
                     }()},
        AcceptedCase{"ConnectionsZeroPassedOn", R"({"url":"u","connections":0})",
                     with_connections(0)},
        AcceptedCase{"ConnectionsLargestWord", R"({"url":"u","connections":18446744073709551615})",
                     with_connections(std::numeric_limits<std::uint64_t>::max())},
        AcceptedCase{"ConnectionsNegativeZeroIsZero", R"({"url":"u","connections":-0})",
                     with_connections(0)},
        AcceptedCase{"AsManyHeadersAsABrowserSendsAtMost", with_headers_body(256),
                     with_headers(256)},
        AcceptedCase{"WhiteSpaceAroundTheValue", " \r\n\t{\"url\":\"u\"} \n", with_url("u")},
        AcceptedCase{"EscapesAndUnicode", R"({"url":"http://h/\u00e9\n\"q\""})",
                     with_url("http://h/\xC3\xA9\n\"q\"")}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The description only has to appear somewhere in the rejection text, not match it whole.
struct RejectedCase {
    const char* name;
    std::string body;
    unsigned status;
    std::string description;  // what the reader's message must contain

    // Test listings name the case rather than dumping its bytes.
    friend void PrintTo(const RejectedCase& c, std::ostream* out) { *out << c.name; }
};

class RejectedBodies : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedBodies, TurnedAwayWithTheReadersDescription) {
    const auto outcome = read(GetParam().body);
    ASSERT_TRUE(std::holds_alternative<Rejection>(outcome));
    const Rejection& rejection = std::get<Rejection>(outcome);
    EXPECT_EQ(rejection.status, GetParam().status);
    // Every case here is either 400 or 422, so two openings cover them all. For example,
    // `{"url":null}` must start with the deserialize sentence.
    const std::string prefix = GetParam().status == 400
                                   ? "Failed to parse the request body as JSON: "
                                   : "Failed to deserialize the JSON body into the target type: ";
    // rfind with position 0 only matches at the very start, so this is a prefix test.
    EXPECT_EQ(rejection.body.rfind(prefix, 0), 0u) << rejection.body;
    EXPECT_NE(rejection.body.find(GetParam().description), std::string::npos) << rejection.body;
    // The description follows the fixed sentence; it is never empty.
    EXPECT_GT(rejection.body.size(), prefix.size());
}

// Text that is not JSON at all gets 400. A value after the first one fails with "end of input",
// while a comment or single quotes fail as plain parse errors.
INSTANTIATE_TEST_SUITE_P(
    MalformedJson, RejectedBodies,
    ::testing::Values(RejectedCase{"Empty", "", 400, "parse error"},
                      RejectedCase{"OnlyWhiteSpace", "  \n", 400, "parse error"},
                      RejectedCase{"EndsEarly", R"({"url":"u")", 400, "parse error"},
                      RejectedCase{"TrailingValue", R"({"url":"u"} {})", 400, "end of input"},
                      RejectedCase{"TrailingComma", R"({"url":"u",})", 400, "parse error"},
                      RejectedCase{"SingleQuotes", R"({'url':'u'})", 400, "parse error"},
                      RejectedCase{"LoneSurrogate", R"({"url":"\ud800"})", 400, "surrogate"},
                      RejectedCase{"InvalidUtf8", "{\"url\":\"\xFF\"}", 400, "UTF-8"},
                      RejectedCase{"Comment", "{\"url\":\"u\"} // x", 400, "parse error"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Well-formed JSON of the wrong shape gets 422, with a path such as `headers[1].value` before the
// fault. Duplicate keys are refused even for unknown keys at the top level, although repeats
// inside a skipped value pass. An integer above the 64-bit range, like 1e2, is reported as
// floating point.
INSTANTIATE_TEST_SUITE_P(
    WrongShape, RejectedBodies,
    ::testing::Values(
        RejectedCase{"NoUrl", R"({"filename":"f"})", 422, "missing field `url`"},
        RejectedCase{"NullUrl", R"({"url":null})", 422, "url: invalid type: null"},
        RejectedCase{"NumberUrl", R"({"url":5})", 422, "url: invalid type: integer `5`"},
        RejectedCase{"UrlTwice", R"({"url":"a","url":"b"})", 422, "duplicate field `url`"},
        RejectedCase{"UnknownKeyTwice", R"({"url":"a","x":1,"x":1})", 422, "duplicate field `x`"},
        RejectedCase{"HeaderNameTwice",
                     R"({"url":"a","headers":[{"name":"n","name":"m","value":"v"}]})", 422,
                     "headers[0]: duplicate field `name`"},
        RejectedCase{"ConnectionsNegative", R"({"url":"u","connections":-1})", 422,
                     "invalid value: integer `-1`"},
        RejectedCase{"ConnectionsFraction", R"({"url":"u","connections":2.5})", 422,
                     "invalid type: floating point `2.5`"},
        RejectedCase{"ConnectionsExponent", R"({"url":"u","connections":1e2})", 422,
                     "invalid type: floating point"},
        RejectedCase{"ConnectionsAboveTheWord", R"({"url":"u","connections":18446744073709551616})",
                     422, "connections: invalid type: floating point"},
        RejectedCase{"ConnectionsText", R"({"url":"u","connections":"3"})", 422,
                     "invalid type: string \"3\""},
        RejectedCase{"ConnectionsBoolean", R"({"url":"u","connections":true})", 422,
                     "invalid type: boolean `true`"},
        RejectedCase{"FilenameNumber", R"({"url":"u","filename":7})", 422,
                     "filename: invalid type: integer `7`, expected a string"},
        RejectedCase{"HeadersNull", R"({"url":"u","headers":null})", 422,
                     "headers: invalid type: null, expected a sequence"},
        RejectedCase{"HeadersObject", R"({"url":"u","headers":{"name":"n","value":"v"}})", 422,
                     "headers: invalid type: map, expected a sequence"},
        RejectedCase{"MoreHeadersThanABrowserSends", with_headers_body(257), 422,
                     "headers: invalid length 257, expected a sequence of at most 256 headers"},
        RejectedCase{"HeaderWithoutValue", R"({"url":"u","headers":[{"name":"n"}]})", 422,
                     "headers[0]: missing field `value`"},
        RejectedCase{
            "HeaderValueNull",
            R"({"url":"u","headers":[{"name":"n","value":"v"},{"name":"n","value":null}]})", 422,
            "headers[1].value: invalid type: null, expected a string"},
        RejectedCase{"HeaderNotARecord", R"({"url":"u","headers":["n: v"]})", 422,
                     "expected struct BrowserHeader"},
        RejectedCase{"HeaderArrayOfThree", R"({"url":"u","headers":[["n","v","w"]]})", 422,
                     "invalid length 3, expected struct BrowserHeader with 2 elements"},
        RejectedCase{"ArrayOfSix", R"(["u",null,null,[],null,null])", 422,
                     "invalid length 6, expected struct BrowserDownloadRequest with 7 elements"},
        RejectedCase{"ArrayOfEight", R"(["u",null,null,[],null,null,null,null])", 422,
                     "invalid length 8, expected struct BrowserDownloadRequest with 7 elements"},
        RejectedCase{"ArrayWithNullUrl", R"([null,null,null,[],null,null,null])", 422,
                     "invalid type: null, expected a string"},
        RejectedCase{"RepeatedKeyInArrayFormHeader",
                     R"(["u",null,null,[{"name":"a","value":"b","value":"c"}],null,null,null])",
                     422, "headers[0]: duplicate field `value`"},
        RejectedCase{"TopLevelText", R"("http://127.0.0.1/")", 422,
                     "invalid type: string \"http://127.0.0.1/\", expected struct "
                     "BrowserDownloadRequest"},
        RejectedCase{"TopLevelNull", "null", 422,
                     "invalid type: null, expected struct BrowserDownloadRequest"},
        RejectedCase{"TopLevelNumber", "12", 422, "expected struct BrowserDownloadRequest"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The expected outcome is compared with == against the reader's whole variant, so a rejection's
// text must match exactly.
struct RepeatsCase {
    const char* name;
    std::string body;
    std::variant<BrowserDownloadRequest, Rejection> expected;

    // Test listings name the case rather than dumping its bytes.
    friend void PrintTo(const RepeatsCase& c, std::ostream* out) { *out << c.name; }
};

class BodiesOfRepeats : public ::testing::TestWithParam<RepeatsCase> {};

// A body of repeated keys costs what it weighs: read within a bound far below what keeping
// every repeat took, a few hundred times the body.
TEST_P(BodiesOfRepeats, ReadWithinABoundedAddressSpace) {
    // Sanitizer shadow memory already takes up the address space, so a bound would fail for
    // reasons unrelated to the reader.
    if (test::address_space_is_shadowed()) {
        GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address-space bound";
    }
    // Both the read and its comparison run inside the bounded call with a 512 MiB limit, and the
    // test asks that call for the held outcome.
    const auto outcome = test::run_with_bounded_memory(
        512 * 1024 * 1024, [&] { return read(GetParam().body) == GetParam().expected; });
    EXPECT_EQ(outcome, test::BoundedOutcome::held);
}

// Each body is grown toward browser_body_limit by test::repeated_members from a prefix, a repeated
// member and a suffix. The 1 MiB key and the 62 brackets put the repeats inside skipped values
// that the reader must not keep. The 62-level depth stays within what the reader accepts, since
// that case expects a request. Repeating url itself is refused at the first duplicate.
INSTANTIATE_TEST_SUITE_P(
    HostileBodies, BodiesOfRepeats,
    ::testing::Values(
        RepeatsCase{"LongKeyThenRepeatsInASkippedValue",
                    test::repeated_members(
                        browser_body_limit,
                        R"({"url":"u",")" + std::string(1024 * 1024, 'k') + "\":", R"("a":0)", "}"),
                    with_url("u")},
        RepeatsCase{
            "DeepRepeatsInASkippedValue",
            test::repeated_members(browser_body_limit, R"({"url":"u","x":)" + std::string(62, '['),
                                   R"("k":0)", std::string(62, ']') + "}"),
            with_url("u")},
        RepeatsCase{"RepeatsInTheRequest",
                    test::repeated_members(browser_body_limit, "", R"("url":"u")", ""),
                    Rejection{422,
                              "Failed to deserialize the JSON body into the target type: "
                              "duplicate field `url`"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// 200000 opening brackets would overflow a recursive parser's stack. The test passes only if the
// reader returns a 400 that names the 64-level limit.
TEST(JsonDocument, DeepNestingIsRefusedAsUnparsableWithoutExhaustingTheStack) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const auto outcome = read(deep);
    ASSERT_TRUE(std::holds_alternative<Rejection>(outcome));
    EXPECT_EQ(std::get<Rejection>(outcome),
              (Rejection{400,
                         "Failed to parse the request body as JSON: nesting deeper than 64 "
                         "levels"}));
}

// PrintTo shows the header value rather than the name, because the value is what the check reads.
struct ContentTypeCase {
    const char* name;
    const char* value;
    bool json;

    // Test listings name the case rather than dumping its bytes.
    friend void PrintTo(const ContentTypeCase& c, std::ostream* out) { *out << c.value; }
};

class ContentTypes : public ::testing::TestWithParam<ContentTypeCase> {};

// Only the media type string is tested here, with no body involved.
TEST_P(ContentTypes, OnlyJsonMediaTypesPass) {
    EXPECT_EQ(is_json_content_type(GetParam().value), GetParam().json) << GetParam().value;
}

// The cases set these rules. The type and subtype are compared without regard to case.
// `application/json` passes, and so does any `application/...+json` subtype. Each parameter after
// `;` needs a value, which may be quoted. Extra text, a second type, or a subtype that merely
// starts with "json" is refused.
INSTANTIATE_TEST_SUITE_P(
    Extraction, ContentTypes,
    ::testing::Values(
        ContentTypeCase{"Json", "application/json", true},
        ContentTypeCase{"JsonWithCharset", "application/json; charset=utf-8", true},
        ContentTypeCase{"JsonWithQuotedCharset", "application/json;charset=\"utf-8\"", true},
        ContentTypeCase{"JsonInCapitals", "Application/JSON", true},
        ContentTypeCase{"JsonSuffix", "application/problem+json", true},
        ContentTypeCase{"JsonSuffixWithParameter", "application/vnd.api+json; v=1", true},
        ContentTypeCase{"Empty", "", false}, ContentTypeCase{"TextPlain", "text/plain", false},
        ContentTypeCase{"TextJson", "text/json", false},
        ContentTypeCase{"LongerSubtype", "application/jsonx", false},
        ContentTypeCase{"HyphenatedSubtype", "application/json-patch", false},
        ContentTypeCase{"FormEncoded", "application/x-www-form-urlencoded", false},
        ContentTypeCase{"Multipart", "multipart/form-data; boundary=x", false},
        ContentTypeCase{"TypeOnly", "application", false},
        ContentTypeCase{"EmptySubtype", "application/", false},
        ContentTypeCase{"SubtypeOnly", "json", false},
        ContentTypeCase{"ParameterWithoutValue", "application/json; charset", false},
        ContentTypeCase{"TextAfterTheType", "application/json garbage", false},
        ContentTypeCase{"TwoTypes", "application/json, text/plain", false}),
    test::CaseName{});

// These texts and statuses are compared exactly, so changing a sentence changes what clients
// receive. 2097152 is 2 × 1024 × 1024 bytes.
TEST(Rejections, FixedSentencesAndStatuses) {
    EXPECT_EQ(unsupported_media_type(),
              (Rejection{415, "Expected request with `Content-Type: application/json`"}));
    EXPECT_EQ(body_too_large(),
              (Rejection{413, "Failed to buffer the request body: length limit exceeded"}));
    EXPECT_EQ(unreadable_body("bad chunk"),
              (Rejection{400, "Failed to buffer the request body: bad chunk"}));
    EXPECT_EQ(browser_body_limit, 2097152u);
}

}  // namespace
}  // namespace vadm
