// Sending with fallback: the primary client first, the HTTP/1.1 client only when the primary
// cannot send at all.
//
// A primary client that cannot send while HTTP/1.1 can is provoked honestly by a TLS server
// whose HTTP/2 is broken: it offers h2 by ALPN, and when the primary client takes it the server
// answers with bytes that are no HTTP/2 frames; asked for http/1.1 it serves normally. That is a
// real kind of server fault, and the primary fails in curl's own HTTP/2 layer.

#include "downloader/http_fallback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "downloader/http_test_support.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

http::OutgoingRequest outgoing_of(http::RequestKind kind, std::string url) {
    http::OutgoingRequest outgoing;
    outgoing.kind = kind;
    outgoing.url = std::move(url);
    outgoing.segment_id = 3;
    if (kind == http::RequestKind::ProbeRange) {
        outgoing.range = "bytes=0-0";
    } else if (kind == http::RequestKind::Segment) {
        outgoing.range = "bytes=10-19";
    }
    outgoing.total_limit = kind != http::RequestKind::SingleDownload;
    return outgoing;
}

constexpr http::RequestKind kAllKinds[] = {
    http::RequestKind::ProbeHead, http::RequestKind::ProbeRange, http::RequestKind::ProbePlainGet,
    http::RequestKind::SingleDownload, http::RequestKind::Segment};

class SendWithFallbackTest : public ::testing::Test {
  protected:
    Result<http::Response> send(const http::ClientPair& clients, const RequestHeaders& headers,
                                const http::OutgoingRequest& outgoing) {
        return runtime.block_on(http::send_with_fallback(clients, headers, outgoing));
    }

    rt::Runtime runtime{2};
};

TEST_F(SendWithFallbackTest, ABrokenHttp2ServerIsReachedOverHttp11) {
    TempDir dir;
    const TestCa ca = make_test_ca(dir.path());
    TestServer server(TestServer::Options{ca, true});
    http::ClientOptions options;
    options.ca_file = ca.ca_cert;
    const auto clients = make_pair(runtime, options);

    for (const auto kind : kAllKinds) {
        const auto texts = http::fallback_texts(kind, 3);
        const auto outgoing = outgoing_of(kind, server.tls_url("/file?size=100"));
        ::testing::internal::CaptureStdout();
        auto response = send(clients, {{"X-Kind", "k"}}, outgoing);
        const auto lines = split_lines(::testing::internal::GetCapturedStdout());
        ASSERT_TRUE(response.ok()) << texts.fallback_context << ": " << response.error().message();
        EXPECT_EQ(response->protocol(), http::Protocol::Http1_1);
        EXPECT_EQ(response->status(), outgoing.range ? 206 : 200);
        ASSERT_THAT(lines, SizeIs(2)) << texts.primary_failed;
        EXPECT_EQ(lines[0], texts.primary_failed);
        EXPECT_THAT(lines[1], StartsWith(texts.primary_error_prefix));
        EXPECT_GT(lines[1].size(), texts.primary_error_prefix.size());
        std::cout << "primary error seen: " << lines[1] << "\n";
    }
    // Only the HTTP/1.1 requests got as far as a request; each carries the kind's method,
    // headers and range.
    const auto logged = server.requests();
    ASSERT_THAT(logged, SizeIs(5));
    EXPECT_EQ(logged[0].method, "HEAD");
    EXPECT_EQ(logged[1].header("Range"), "bytes=0-0");
    EXPECT_EQ(logged[2].header("Range"), std::nullopt);
    EXPECT_EQ(logged[3].method, "GET");
    EXPECT_EQ(logged[4].header("Range"), "bytes=10-19");
    for (const auto& request : logged) {
        EXPECT_EQ(request.header("X-Kind"), "k");
    }
}

TEST_F(SendWithFallbackTest, AWorkingPrimaryIsTheOnlyRequestAndPrintsNothing) {
    TestServer server;
    const auto clients = make_pair(runtime);
    for (const char* target : {"/ok?size=10", "/missing?head=404&status=404"}) {
        ::testing::internal::CaptureStdout();
        auto response =
            send(clients, {}, outgoing_of(http::RequestKind::ProbeHead, server.url(target)));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(response.ok()) << response.error().message();
    }
    // An error status is a result, not a send failure: no second HEAD on the fallback client.
    const auto logged = server.requests();
    ASSERT_THAT(logged, SizeIs(2));
    EXPECT_EQ(logged[1].path, "/missing?head=404&status=404");
}

TEST_F(SendWithFallbackTest, AnErrorStatusNeverTriggersTheFallback) {
    TestServer server;
    const auto clients = make_pair(runtime);
    ::testing::internal::CaptureStdout();
    auto head =
        send(clients, {}, outgoing_of(http::RequestKind::ProbeHead, server.url("/x?head=404")));
    auto range = send(
        clients, {}, outgoing_of(http::RequestKind::ProbeRange, server.url("/x?range_status=500")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(head.ok());
    ASSERT_TRUE(range.ok());
    EXPECT_EQ(head->status_text(), "404 Not Found");
    EXPECT_EQ(range->status_text(), "500 Internal Server Error");
    EXPECT_THAT(server.requests(), SizeIs(2));
}

TEST_F(SendWithFallbackTest, BothClientsFailingGiveTheKindsText) {
    const auto clients = make_pair(runtime);
    const std::string nobody = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/f";
    for (const auto kind : kAllKinds) {
        const auto texts = http::fallback_texts(kind, 3);
        ::testing::internal::CaptureStdout();
        auto response = send(clients, {}, outgoing_of(kind, nobody));
        const auto lines = split_lines(::testing::internal::GetCapturedStdout());
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().message(), texts.fallback_context);
        ASSERT_THAT(response.error().chain(), SizeIs(2));
        EXPECT_THAT(response.error().chain()[1], HasSubstr("Failed to connect"));
        ASSERT_THAT(lines, SizeIs(2));
        EXPECT_EQ(lines[0], texts.primary_failed);
        EXPECT_THAT(lines[1], StartsWith(texts.primary_error_prefix + "Failed to connect"));
    }
}

// The client's own time-out and redirect errors reach the caller as the cause under the kind's
// text, after one try on each client.
TEST_F(SendWithFallbackTest, TimeOutsAndRedirectLoopsAreSendFailures) {
    TestServer server;
    http::ClientOptions options;
    options.total_timeout = std::chrono::milliseconds(500);
    const auto clients = make_pair(runtime, options);
    const std::pair<const char*, const char*> cases[] = {
        {"/slow?delay_ms=5000", "timed out"},
        {"/loop?redirect=self", "Maximum (10) redirects followed"},
    };
    for (const auto& [target, cause] : cases) {
        for (const auto kind : {http::RequestKind::ProbeRange, http::RequestKind::Segment}) {
            ::testing::internal::CaptureStdout();
            auto response = send(clients, {}, outgoing_of(kind, server.url(target)));
            const auto lines = split_lines(::testing::internal::GetCapturedStdout());
            ASSERT_FALSE(response.ok()) << target;
            EXPECT_EQ(response.error().message(), http::fallback_texts(kind, 3).fallback_context);
            ASSERT_THAT(response.error().chain(), SizeIs(2));
            EXPECT_THAT(response.error().chain()[1], HasSubstr(cause));
            ASSERT_THAT(lines, SizeIs(2));
            EXPECT_THAT(lines[1], HasSubstr(cause));
        }
    }
}

TEST_F(SendWithFallbackTest, UnusableUrlsFailOnBothClients) {
    const auto clients = make_pair(runtime);
    for (const char* url : {"ftp://127.0.0.1/file", "http://[::1/x", "no scheme at all"}) {
        ::testing::internal::CaptureStdout();
        auto response = send(clients, {}, outgoing_of(http::RequestKind::ProbePlainGet, url));
        const auto lines = split_lines(::testing::internal::GetCapturedStdout());
        ASSERT_FALSE(response.ok()) << url;
        EXPECT_EQ(response.error().message(), "Fallback HTTP/1.1 plain GET failed");
        EXPECT_THAT(lines, SizeIs(2)) << url;
    }
}

}  // namespace
}  // namespace vadm::test
