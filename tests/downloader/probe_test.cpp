// The server probe against the scriptable test server: the requests it sends for each kind of
// reply, what it concludes, and what it writes.

#include "downloader/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloader/http_test_support.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

using ::testing::ElementsAreArray;

// These are the exact lines the probe prints to stdout at each stage; the cases compare the
// captured output against them.
constexpr const char* kChecking = "Checking server capabilities...";
constexpr const char* kHeadUnclear =
    "HEAD worked, but Range support is unclear. Testing with GET Range...";
constexpr const char* kHeadFailed = "HEAD request failed, falling back to GET Range probe...";
constexpr const char* kRangeFailed = "Range probe failed. Falling back to normal download mode.";

// One scenario: the query string that scripts the test server's replies, the ProbeResult the probe
// must return, and the requests and printed lines it must produce.
struct ProbeCase {
    const char* label;
    const char* query;
    ProbeResult expected;
    // Each request the server received: "HEAD", "GET" or "GET <range>".
    std::vector<std::string> requests;
    // The lines written; a line ending in '*' only has to start with the text before it.
    std::vector<std::string> lines;
};

// Lets gtest name a failing parameter by its label instead of dumping its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.label;
}

// Reduces a logged request to its method plus its Range value, which is all the cases check about
// the shape of a request.
std::string describe(const LoggedRequest& request) {
    std::string text = request.method;
    if (auto range = request.header("Range")) {
        text += " " + *range;
    }
    return text;
}

// The sizes must match first: on a mismatch, ASSERT_EQ returns from this helper, so the loop never
// indexes past the end of got. A trailing '*' leaves the rest of the line free, for error texts
// that vary.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& wanted) {
    ASSERT_EQ(got.size(), wanted.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!wanted[i].empty() && wanted[i].back() == '*') {
            // For example, "Primary HEAD error: *" is 21 characters, so the first 20 characters of
            // both strings are compared. Any error text after the colon and space passes, while a
            // shorter line from got fails.
            EXPECT_EQ(got[i].substr(0, wanted[i].size() - 1),
                      wanted[i].substr(0, wanted[i].size() - 1))
                << got[i];
        } else {
            EXPECT_EQ(got[i], wanted[i]);
        }
    }
}

// Each case gets a fresh runtime and server, so server.requests() holds only that case's requests.
class ProbeServerTest : public ::testing::TestWithParam<ProbeCase> {
  protected:
    rt::Runtime runtime{2};
    TestServer server;
};

TEST_P(ProbeServerTest, AsksAsLittleAsItCanAndConcludes) {
    const ProbeCase& c = GetParam();
    const auto clients = make_pair(runtime);
    const std::string url = server.url(std::string("/file?") + c.query);
    // A Referer is passed so that the loop below can check that every request, whether HEAD, range
    // probe or plain GET, carries the caller's headers.
    const RequestHeaders headers = {{"Referer", "https://site.test/"}};

    ::testing::internal::CaptureStdout();
    // stdout is captured only around the probe, so the printed lines checked below are the probe's
    // own.
    auto result = runtime.block_on(probe_server(clients, url, headers));
    const auto lines = split_lines(::testing::internal::GetCapturedStdout());

    // The probe succeeds in every case here; a failed HEAD or range probe shows only in the
    // printed lines and in the extra requests that follow it.
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->size, c.expected.size);
    EXPECT_EQ(result->range_supported, c.expected.range_supported);
    EXPECT_EQ(result->validator, c.expected.validator);
    std::vector<std::string> requests;
    for (const auto& request : server.requests()) {
        requests.push_back(describe(request));
        EXPECT_EQ(request.header("Referer"), "https://site.test/");
    }
    // ElementsAreArray checks order as well as count, so an extra or reordered request fails the
    // case.
    EXPECT_THAT(requests, ElementsAreArray(c.requests));
    expect_lines(lines, c.lines);
}

// As the expected requests show, the probe always sends a HEAD first. It adds a GET with Range
// bytes=0-0 only when the HEAD failed or left range support unclear, and a plain GET only when the
// range probe failed. When the range probe runs, its answer replaces the HEAD's size and
// validator. A HEAD that fails with no status is retried once on the fallback client, which is why
// some cases list two HEADs. The lambda at the end names each instantiated test after its label.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeServerTest,
    ::testing::Values(
        ProbeCase{"head_answers_both", "size=5000", {5000, true}, {"HEAD"}, {kChecking}},
        ProbeCase{"accept_ranges_in_capitals_counts",
                  "size=5000&accept_ranges=Bytes",
                  {5000, true},
                  {"HEAD"},
                  {kChecking}},
        ProbeCase{"head_without_accept_ranges_gets_a_range_probe",
                  "size=1000&accept_ranges=omit",
                  {1000, true},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        ProbeCase{"accept_ranges_none_and_a_200_to_the_range",
                  "size=1000&ranges=0&accept_ranges=none",
                  {1000, false},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        ProbeCase{"head_size_is_replaced_by_the_range_probes_answer",
                  "size=1000&ranges=0&length=omit&head_length=ok",
                  {std::nullopt, false},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        ProbeCase{"content_range_without_a_total",
                  "size=1000&accept_ranges=omit&content_range=star",
                  {std::nullopt, true},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        ProbeCase{"content_range_with_no_slash",
                  "size=1000&accept_ranges=omit&content_range=bytes%200-0",
                  {std::nullopt, true},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        ProbeCase{"head_refused",
                  "size=1000&head=405",
                  {1000, true},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadFailed,
                   "HEAD error: HEAD request failed with status: 405 Method Not Allowed"}},
        ProbeCase{"head_without_content_length",
                  "size=1000&head_length=omit",
                  {1000, true},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        // curl refuses a reply whose Content-Length is no number as a weird server reply: the
        // HEAD cannot be sent on either client, and the range probe answers.
        ProbeCase{"head_with_a_negative_content_length",
                  "size=1000&head_length=-1",
                  {1000, true},
                  {"HEAD", "HEAD", "GET bytes=0-0"},
                  {kChecking, "Primary HEAD failed. Retrying HEAD with HTTP/1.1...",
                   "Primary HEAD error: *", kHeadFailed,
                   "HEAD error: Fallback HTTP/1.1 HEAD request failed"}},
        ProbeCase{"head_dropped_without_a_reply",
                  "size=1000&head=drop",
                  {1000, true},
                  {"HEAD", "HEAD", "GET bytes=0-0"},
                  {kChecking, "Primary HEAD failed. Retrying HEAD with HTTP/1.1...",
                   "Primary HEAD error: Empty reply from server*", kHeadFailed,
                   "HEAD error: Fallback HTTP/1.1 HEAD request failed"}},
        ProbeCase{"range_probe_refused_then_plain_get",
                  "size=1000&accept_ranges=omit&range_status=416",
                  {1000, false},
                  {"HEAD", "GET bytes=0-0", "GET"},
                  {kChecking, kHeadUnclear, kRangeFailed,
                   "Range probe error: Range probe failed with status: 416 Range Not "
                   "Satisfiable"}},
        ProbeCase{
            "plain_get_500_is_no_error",
            "size=1000&head=405&range_status=500&status=500",
            {std::nullopt, false},
            {"HEAD", "GET bytes=0-0", "GET"},
            {kChecking, kHeadFailed,
             "HEAD error: HEAD request failed with status: 405 Method Not Allowed", kRangeFailed,
             "Range probe error: Range probe failed with status: 500 Internal Server "
             "Error"}},
        ProbeCase{"plain_get_without_a_length",
                  "size=1000&head=404&range_status=503&length=omit",
                  {std::nullopt, false},
                  {"HEAD", "GET bytes=0-0", "GET"},
                  {kChecking, kHeadFailed,
                   "HEAD error: HEAD request failed with status: 404 Not Found", kRangeFailed,
                   "Range probe error: Range probe failed with status: 503 Service "
                   "Unavailable"}},
        // The validator comes from the reply that gave the answers.
        ProbeCase{"validator_of_the_head",
                  "size=5000&validator=etag,last_modified",
                  {5000, true, FileValidator{FileValidator::Kind::ETag, "\"v0\""}},
                  {"HEAD"},
                  {kChecking}},
        ProbeCase{
            "validator_of_the_range_probe",
            "size=1000&accept_ranges=omit&validator=weak,last_modified",
            {1000, true,
             FileValidator{FileValidator::Kind::LastModified, "Tue, 14 Nov 2023 22:13:20 GMT"}},
            {"HEAD", "GET bytes=0-0"},
            {kChecking, kHeadUnclear}},
        ProbeCase{"validator_of_an_unclear_head_is_not_used",
                  "size=1000&accept_ranges=omit&validator=etag&validator_206=omit",
                  {1000, true},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        ProbeCase{"no_validator_without_ranges",
                  "size=1000&ranges=0&validator=etag",
                  {1000, false},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}},
        // A 206 whose one byte never comes is answered by its head: bodies are never read.
        ProbeCase{"range_probe_body_stalls",
                  "size=1000&accept_ranges=omit&stall=headers",
                  {1000, true},
                  {"HEAD", "GET bytes=0-0"},
                  {kChecking, kHeadUnclear}}),
    [](const auto& tested) { return std::string(tested.param.label); });

// The three URLs fail before any reply: a loopback port from free_loopback_port with nothing
// started on it, an ftp scheme and a malformed IPv6 host. The expected lines trace each step
// (HEAD, range probe, plain GET) being tried on the primary client and then retried over HTTP/1.1.
// Only when the plain GET also fails does the probe return an error.
TEST(ProbeFailureTest, OnlyAPlainGetThatCannotBeSentFailsTheProbe) {
    rt::Runtime runtime{2};
    const auto clients = make_pair(runtime);
    const std::string refused = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/f";
    for (const std::string& url :
         {refused, std::string("ftp://127.0.0.1/file"), std::string("http://[::1/x")}) {
        ::testing::internal::CaptureStdout();
        auto result = runtime.block_on(probe_server(clients, url, {}));
        const auto lines = split_lines(::testing::internal::GetCapturedStdout());
        ASSERT_FALSE(result.ok()) << url;
        // The error returned is that of the plain GET's fallback, not that of the first failure.
        EXPECT_EQ(result.error().message(), "Fallback HTTP/1.1 plain GET failed");
        expect_lines(lines, {kChecking, "Primary HEAD failed. Retrying HEAD with HTTP/1.1...",
                             "Primary HEAD error: *", kHeadFailed,
                             "HEAD error: Fallback HTTP/1.1 HEAD request failed",
                             "Primary Range probe failed. Retrying Range probe with HTTP/1.1...",
                             "Primary Range probe error: *", kRangeFailed,
                             "Range probe error: Fallback HTTP/1.1 GET Range probe failed",
                             "Primary plain GET failed. Retrying plain GET with HTTP/1.1...",
                             "Primary plain GET error: *"});
    }
}

// With the HEAD refused and the range probe answered 500, the probe still returns after the plain
// GET.
TEST(ProbeFailureTest, RepliesAreDroppedAfterTheirHead) {
    rt::Runtime runtime{2};
    TestServer server;
    const auto clients = make_pair(runtime);
    // Every reply stalls after its head; the probe still ends, and lets go of each one.
    const std::string target = "/file?size=100000&head=405&range_status=500&stall=headers";
    ::testing::internal::CaptureStdout();
    auto result = runtime.block_on(probe_server(clients, server.url(target), {}));
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The size 100000 comes from the plain GET's headers alone, since its body never arrives.
    EXPECT_EQ(*result, (ProbeResult{100000, false}));
    // The server seeing the client leave shows that the probe closes stalled replies instead of
    // keeping them open.
    EXPECT_TRUE(server.wait_for_client_gone(target, std::chrono::seconds(5)));
    // Transfers may still be winding down after the probe returns, so both counters are polled for
    // up to five seconds before they must read zero.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((clients.primary.active_transfers() != 0 || clients.fallback.active_transfers() != 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(clients.primary.active_transfers(), 0u);
    EXPECT_EQ(clients.fallback.active_transfers(), 0u);
}

}  // namespace
}  // namespace vadm::test
