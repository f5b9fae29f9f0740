// The HTTP client against the scriptable test server on loopback.

#include "http/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "downloader/http_test_support.hpp"
#include "runtime/spawn.hpp"
#include "runtime/time.hpp"
#include "support/child_process.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::size_t kMiB = 1024 * 1024;

// Each test gets its own four-worker runtime and loopback test server. Because members are
// destroyed in reverse order, the server goes before the runtime.
class HttpClientTest : public ::testing::Test {
  protected:
    template <class T>
    T run(rt::Task<T> task) {
        // Drives the task to completion on the fixture's runtime, blocking the test thread.
        return runtime.block_on(std::move(task));
    }

    // Waits (a bounded while) until the client has no request in flight.
    static bool wait_idle(const http::HttpClient& client) {
        // Polls every 5 ms for at most 5 s. The final check runs after the loop, so false means
        // transfers were still active at the deadline.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (client.active_transfers() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return client.active_transfers() == 0;
    }

    rt::Runtime runtime{4};
    TestServer server;
};

// The targets cover a large body, a body without Content-Length, small delayed pieces, and an
// empty body. Each must arrive complete and equal the server's pattern.
TEST_F(HttpClientTest, StreamsTheWholeBodyChunkByChunk) {
    auto client = make_client(runtime);
    for (const char* target : {"/file?size=3000000", "/file?size=300000&length=omit",
                               "/file?size=100000&piece=777&piece_delay_ms=1", "/file?size=0"}) {
        const std::string url = server.url(target);
        auto fetched = run(fetch(client, get_request(url)));
        ASSERT_TRUE(fetched.ok()) << target << ": " << fetched.error().message();
        // The expected size is parsed from the text after the first '='. stoull stops at the first
        // non-digit, so "300000&length=omit" gives 300000.
        const auto size =
            std::stoull(std::string(target).substr(std::string(target).find('=') + 1));
        EXPECT_EQ(fetched->status, 200);
        EXPECT_EQ(fetched->protocol, http::Protocol::Http1_1);
        EXPECT_EQ(fetched->body.size(), size) << target;
        EXPECT_TRUE(fetched->body == pattern_bytes(0, size)) << target;
    }
    EXPECT_TRUE(wait_idle(client));
}

// Ranged replies as they come, right or wrong: the client hands on what the server sent, and
// judging it is the caller's business.
TEST_F(HttpClientTest, RangedRequestsGetWhatTheServerSends) {
    // content_range is the header the server should send. first and length give the offset and
    // byte count of pattern data the body must equal.
    struct Case {
        const char* query;
        const char* content_range;
        std::uint64_t first;
        std::uint64_t length;
    };
    // With the request fixed at bytes=100-199: range_shift=10 starts at 110, leaving 90 bytes;
    // range_short=30 ends at 169, giving 70; star replaces the total with '*'. The client accepts
    // each as sent.
    const Case cases[] = {
        {"size=5000", "bytes 100-199/5000", 100, 100},
        {"size=5000&range_shift=10", "bytes 110-199/5000", 110, 90},
        {"size=5000&range_short=30", "bytes 100-169/5000", 100, 70},
        {"size=5000&content_range=star", "bytes 100-199/*", 100, 100},
    };
    auto client = make_client(runtime);
    for (const auto& c : cases) {
        auto request = get_request(server.url(std::string("/file?") + c.query));
        request.headers.append("Range", "bytes=100-199");
        auto fetched = run(fetch(client, request));
        ASSERT_TRUE(fetched.ok()) << fetched.error().message();
        EXPECT_EQ(fetched->status_text, "206 Partial Content");
        EXPECT_EQ(fetched->headers.get("content-range"), c.content_range);
        EXPECT_TRUE(fetched->body == pattern_bytes(c.first, c.length)) << c.query;
    }
    // range_status=200 makes the server ignore the Range and send the whole 5000-byte file with
    // status 200.
    auto whole = get_request(server.url("/file?size=5000&range_status=200"));
    whole.headers.append("Range", "bytes=100-199");
    auto fetched = run(fetch(client, whole));
    ASSERT_TRUE(fetched.ok()) << fetched.error().message();
    EXPECT_EQ(fetched->status_text, "200 OK");
    EXPECT_TRUE(fetched->body == pattern_bytes(0, 5000));
}

TEST_F(HttpClientTest, StatusTextsCarryTheReasonPhrase) {
    auto client = make_client(runtime);
    // 599 has no standard reason phrase, so only the code is expected.
    const std::pair<const char*, const char*> cases[] = {
        {"/x?status=404", "404 Not Found"},
        {"/x?status=500", "500 Internal Server Error"},
        {"/x?status=503", "503 Service Unavailable"},
        {"/x?status=599", "599"},
        {"/x?status=204&size=0", "204 No Content"},
    };
    for (const auto& [target, text] : cases) {
        auto fetched = run(fetch(client, get_request(server.url(target))));
        ASSERT_TRUE(fetched.ok()) << target << ": " << fetched.error().message();
        EXPECT_EQ(fetched->status_text, text);
    }
}

// A HEAD reply reports the full Content-Length but must yield an empty body. The server log must
// show exactly one request, with method HEAD.
TEST_F(HttpClientTest, HeadRepliesHaveNoBody) {
    auto client = make_client(runtime);
    http::Request request = get_request(server.url("/file?size=4242"));
    request.method = http::Method::Head;
    auto fetched = run(fetch(client, request));
    ASSERT_TRUE(fetched.ok()) << fetched.error().message();
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->headers.get("Content-Length"), "4242");
    EXPECT_TRUE(fetched->body.empty());
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "HEAD");
}

// The first request carries only the default agent. The second sets its own, and ElementsAre with
// a single value proves the default was replaced rather than sent alongside it.
TEST_F(HttpClientTest, DefaultUserAgentIsReplacedByTheRequestsOwn) {
    auto client = make_client(runtime);
    ASSERT_TRUE(run(fetch(client, get_request(server.url("/default")))).ok());
    auto own = get_request(server.url("/own"));
    http::apply_request_headers(own.headers, {{"User-Agent", "Browser/9"}});
    ASSERT_TRUE(run(fetch(client, own)).ok());

    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_THAT(logged[0].header_values("User-Agent"), ElementsAre(std::string(http::kUserAgent)));
    EXPECT_THAT(logged[1].header_values("User-Agent"), ElementsAre("Browser/9"));
}

// A download's own headers as they arrive: filtered, trimmed, repeated names kept, invalid
// pairs skipped, and the probe's Range the only range.
TEST_F(HttpClientTest, DownloadHeadersArriveFilteredAndMerged) {
    // The raw set mixes padded names and values, headers a client must control (Accept-Encoding,
    // Range, Host, Connection), a blank value, one name in two cases, an invalid name and a value
    // containing CRLF.
    auto clients = make_pair(runtime);
    const RequestHeaders raw = {
        {"  Referer ", "  https://site.test/page "},
        {"Cookie", "session=abc"},
        {"Accept-Encoding", "gzip"},
        {"RANGE", "bytes=5-"},
        {"Host", "evil.test"},
        {"Connection", "close"},
        {"X-Empty", "   "},
        {"X-Dup", "one"},
        {"x-dup", "two"},
        {"Bad Name", "x"},
        {"X-Split", "a\r\nInjected: yes"},
        {"Authorization", "Bearer t"},
    };
    // Filtering happens before sending; send_with_fallback then supplies the probe's own range.
    const RequestHeaders filtered = http::filter_request_headers(raw);
    http::OutgoingRequest outgoing;
    outgoing.kind = http::RequestKind::ProbeRange;
    outgoing.url = server.url("/file?size=100");
    // A 0-0 range on a 100-byte file gives the 206 checked below.
    outgoing.range = "bytes=0-0";
    auto response = run(http::send_with_fallback(clients, filtered, outgoing));
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->status(), 206);

    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    const auto& got = logged[0];
    EXPECT_THAT(got.header_values("Referer"), ElementsAre("https://site.test/page"));
    EXPECT_THAT(got.header_values("Cookie"), ElementsAre("session=abc"));
    EXPECT_THAT(got.header_values("Authorization"), ElementsAre("Bearer t"));
    // Both case variants of the repeated name arrive, in their original order.
    EXPECT_THAT(got.header_values("X-Dup"), ElementsAre("one", "two"));
    EXPECT_THAT(got.header_values("Range"), ElementsAre("bytes=0-0"));
    // Host is the server's own address, not the "evil.test" value supplied.
    EXPECT_THAT(got.header_values("Host"),
                ElementsAre("127.0.0.1:" + std::to_string(server.port())));
    EXPECT_THAT(got.header_values("User-Agent"), ElementsAre(std::string(http::kUserAgent)));
    EXPECT_TRUE(got.header_values("Accept-Encoding").empty());
    EXPECT_TRUE(got.header_values("Connection").empty());
    EXPECT_TRUE(got.header_values("X-Empty").empty());
    EXPECT_TRUE(got.header_values("Bad Name").empty());
    EXPECT_TRUE(got.header_values("X-Split").empty());
    EXPECT_TRUE(got.header_values("Injected").empty());
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST_F(HttpClientTest, FollowsEachRedirectStatusToTheTarget) {
    auto client = make_client(runtime);
    for (int status : {301, 302, 303, 307, 308}) {
        const std::string target = "/target" + std::to_string(status) + "?size=50";
        const std::string url =
            server.url("/from?redirect_status=" + std::to_string(status) + "&redirect=" + target);
        auto fetched = run(fetch(client, get_request(url)));
        ASSERT_TRUE(fetched.ok()) << status << ": " << fetched.error().message();
        EXPECT_EQ(fetched->status, 200) << status;
        EXPECT_EQ(fetched->url, server.url(target));
        EXPECT_TRUE(fetched->body == pattern_bytes(0, 50));
    }
}

// Every byte of `text` as a percent-escape: a query value the test server turns back into
// exactly those bytes.
std::string escaped_value(std::string_view text) {
    // Each byte becomes '%' plus its high and low nibble in hex, even plain letters: a space gives
    // "%20" and 0xC3 gives "%C3".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
    return out;
}

// A redirect's Location is resolved against the URL of the reply as the URL standard says,
// and the next request goes to the serialised result.
TEST_F(HttpClientTest, RedirectLocationsResolveAsTheUrlStandardSays) {
    // A second port on the same host is a different origin and lets cases redirect across ports.
    const std::string other = "127.0.0.1:" + std::to_string(server.other_port());
    struct Case {
        std::string location;  // the bytes the server sends
        int port;
        std::string path;
    };
    // Every case redirects from /r/dir/a. "../up.bin" drops dir to give /r/up.bin. "%2e" and
    // "%2E%2E" count as dot segments. A query-only location keeps the path a. The fragment never
    // reaches the server. A backslash acts as a slash. Raw non-ASCII bytes and inner spaces are
    // percent-encoded, and leading or trailing whitespace is stripped.
    const Case cases[] = {
        {"b c.bin?size=10", server.port(), "/r/dir/b%20c.bin?size=10"},
        {"\\back\\x.bin?size=10", server.port(), "/back/x.bin?size=10"},
        {"\xC3\xBC.bin?size=10&e=\xC3\xA9", server.port(), "/r/dir/%C3%BC.bin?size=10&e=%C3%A9"},
        {"\xFF.bin?size=10", server.port(), "/r/dir/%FF.bin?size=10"},
        {"../up.bin?size=10", server.port(), "/r/up.bin?size=10"},
        {"./%2e/./%2E%2E/dot.bin?size=10", server.port(), "/r/dot.bin?size=10"},
        {"?size=10&q=only", server.port(), "/r/dir/a?size=10&q=only"},
        {"/abs/t.bin?size=10#frag ment", server.port(), "/abs/t.bin?size=10"},
        {"http:same.bin?size=10", server.port(), "/r/dir/same.bin?size=10"},
        {"//" + other + "/sr.bin?size=10", server.other_port(), "/sr.bin?size=10"},
        {"HTTP://" + other + "/up%2Fper?size=10", server.other_port(), "/up%2Fper?size=10"},
        {"  \t/tr im.bin?size=10 ", server.port(), "/tr%20im.bin?size=10"},
    };
    auto client = make_client(runtime);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // Each case adds exactly two logged requests, the redirect and its target, so the target
        // is logged.back().
        const std::size_t before = server.requests().size();
        auto fetched = run(fetch(
            client, get_request(server.url("/r/dir/a?redirect=" + escaped_value(c.location)))));
        ASSERT_TRUE(fetched.ok()) << fetched.error().message();
        EXPECT_EQ(fetched->status, 200);
        const auto logged = server.requests();
        ASSERT_EQ(logged.size(), before + 2);
        EXPECT_EQ(logged.back().port, c.port);
        EXPECT_EQ(logged.back().path, c.path);
        // The reported final URL must be the serialised resolution, matching what the server saw.
        EXPECT_EQ(fetched->url, "http://127.0.0.1:" + std::to_string(c.port) + c.path);
    }
}

// Requests are logged as /a, /same, /b and /cross in that order, which is what indices 1 and 3
// rely on.
TEST_F(HttpClientTest, CookieAndAuthorizationStayWithTheFirstOrigin) {
    auto client = make_client(runtime);
    auto with_secrets = [](std::string url) {
        http::Request request = get_request(std::move(url));
        http::apply_request_headers(request.headers, {{"Cookie", "session=abc"},
                                                      {"Authorization", "Bearer t"},
                                                      {"Referer", "https://site.test/"}});
        return request;
    };

    // Same origin: the secrets follow.
    ASSERT_TRUE(run(fetch(client, with_secrets(server.url("/a?redirect=/same")))).ok());
    // Another port is another origin: they do not, the other headers do.
    const std::string cross = server.other_url("/cross");
    ASSERT_TRUE(run(fetch(client, with_secrets(server.url("/b?redirect=" + cross)))).ok());

    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[1].path, "/same");
    EXPECT_EQ(logged[1].header("Cookie"), "session=abc");
    EXPECT_EQ(logged[1].header("Authorization"), "Bearer t");
    EXPECT_EQ(logged[3].path, "/cross");
    EXPECT_EQ(logged[3].port, server.other_port());
    EXPECT_EQ(logged[3].header("Cookie"), std::nullopt);
    EXPECT_EQ(logged[3].header("Authorization"), std::nullopt);
    // Referer and the default agent still cross origins; only Cookie and Authorization are
    // withheld.
    EXPECT_EQ(logged[3].header("Referer"), "https://site.test/");
    EXPECT_EQ(logged[3].header("User-Agent"), std::string(http::kUserAgent));
}

// redirect=self repeats forever. The client stops after ten redirects, so the server sees eleven
// requests and send() itself returns the error.
TEST_F(HttpClientTest, TooManyRedirectsIsASendError) {
    auto client = make_client(runtime);
    auto result = run(client.send(get_request(server.url("/loop?redirect=self"))));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "Maximum (10) redirects followed");
    EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects
}

// A Location with the ftp scheme makes send fail; the message only needs to name the scheme.
TEST_F(HttpClientTest, RedirectsLeadOnlyToHttpAndHttps) {
    auto client = make_client(runtime);
    auto result = run(client.send(get_request(server.url("/x?redirect=ftp://127.0.0.1:1/f"))));
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message(), HasSubstr("ftp"));
}

// ---------------------------------------------------------------------------------------------
// Send errors

TEST_F(HttpClientTest, RequestsThatCannotBeSentGiveCurlsMessage) {
    // The cases cover a port with nothing listening, an unsupported scheme, a malformed IPv6 host,
    // and a server that closes without replying. HEAD keeps any body out of it, and each message
    // is checked only by substring.
    auto client = make_client(runtime);
    const std::string refused = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/";
    const std::pair<std::string, const char*> cases[] = {
        {refused, "Failed to connect"},
        {"ftp://127.0.0.1/file", "ftp"},
        {"http://[::1/x", "URL"},
        {server.url("/x?head=drop"), "Empty reply"},
    };
    for (const auto& [url, fragment] : cases) {
        http::Request request = get_request(url);
        request.method = http::Method::Head;
        auto result = run(client.send(request));
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_THAT(result.error().message(), HasSubstr(fragment)) << url;
    }
    EXPECT_TRUE(wait_idle(client));
}

// The head arrives, so send succeeds. The server then closes after 1000 bytes, so reading the body
// fails, and the stats show exactly those 1000 bytes delivered.
TEST_F(HttpClientTest, AConnectionDroppedMidBodyIsAReadError) {
    auto client = make_client(runtime);
    auto response = run(client.send(get_request(server.url("/file?size=100000&drop=1000"))));
    ASSERT_TRUE(response.ok()) << response.error().message();
    auto body = run(read_body(response.value()));
    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.error().message(), HasSubstr("transfer closed"));
    EXPECT_EQ(response->stats().bytes_delivered, 1000u);
}

// ---------------------------------------------------------------------------------------------
// Time limits

TEST_F(HttpClientTest, TheTotalLimitCoversReadingTheBody) {
    // The head arrives within the limit, so send succeeds, but the body read still fails with a
    // timeout. This shows the total limit keeps running after send returns.
    http::ClientOptions options;
    options.total_timeout = 1s;
    auto client = make_client(runtime, options);
    auto response = run(client.send(get_request(server.url("/file?size=1000&stall=100"))));
    ASSERT_TRUE(response.ok()) << response.error().message();
    auto body = run(read_body(response.value()));
    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.error().message(), HasSubstr("timed out"));
    EXPECT_TRUE(wait_idle(client));
}

TEST_F(HttpClientTest, WithoutATotalLimitASlowBodyReadsToItsEnd) {
    http::ClientOptions options;
    options.total_timeout = 1s;
    auto client = make_client(runtime, options);
    // About two seconds of body, well past the one-second total limit.
    auto request = get_request(server.url("/file?size=20000&piece=1000&piece_delay_ms=100"));
    // total_limit = false exempts this request's body from the client's one-second total_timeout.
    request.total_limit = false;
    auto fetched = run(fetch(client, request));
    ASSERT_TRUE(fetched.ok()) << fetched.error().message();
    EXPECT_TRUE(fetched->body == pattern_bytes(0, 20000));
}

// Even with total_limit off, the 500 ms total_timeout bounds the wait for the head, and the
// message names that limit.
TEST_F(HttpClientTest, WithoutATotalLimitTheHeadIsStillLimited) {
    http::ClientOptions options;
    options.total_timeout = 500ms;
    auto client = make_client(runtime, options);
    auto request = get_request(server.url("/slow?delay_ms=20000"));
    request.total_limit = false;
    auto result = run(client.send(request));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "Operation timed out after 500 milliseconds waiting for the response");
    EXPECT_TRUE(wait_idle(client));
}

// A stall limit around each chunk wait, as the single-connection download applies it.
rt::Task<std::optional<Result<std::optional<std::string>>>> next_chunk_within(
    http::Response& response, std::chrono::milliseconds limit) {
    auto wait = response.next_chunk();
    auto bounded = rt::with_timeout(limit, std::move(wait));
    co_return co_await std::move(bounded);
}

// stall=headers has the server send the head and then nothing. After the 300 ms limit drops the
// wait, the client must have no active transfer, the server must see the connection closed, and a
// later next_chunk must fail rather than wait.
TEST_F(HttpClientTest, AStallLimitAroundAChunkWaitEndsTheTransfer) {
    auto client = make_client(runtime);
    const std::string target = "/file?size=1000&stall=headers";
    auto request = get_request(server.url(target));
    request.total_limit = false;
    auto response = run(client.send(request));
    ASSERT_TRUE(response.ok()) << response.error().message();
    auto chunk = run(next_chunk_within(response.value(), 300ms));
    EXPECT_FALSE(chunk.has_value());  // the limit ran out
    EXPECT_TRUE(wait_idle(client));
    EXPECT_TRUE(server.wait_for_client_gone(target, 5s));
    auto later = run(response->next_chunk());
    EXPECT_FALSE(later.ok());
}

// ---------------------------------------------------------------------------------------------
// Aborts, cancellation and backpressure

struct Reached {
    // The flag is atomic because a runtime worker sets it while the test thread polls it.
    std::atomic<bool> head{false};
};

// Marks the head once send returns, then reads chunks until an error or the end of the body, so an
// abort lands in a chunk wait.
rt::Task<void> read_after_head(const http::HttpClient& client, std::string url, Reached& reached) {
    const http::Request request = get_request(std::move(url));
    auto send = client.send(request);
    auto response = co_await std::move(send);
    if (!response.ok()) {
        co_return;
    }
    reached.head = true;
    while (true) {
        auto read = response->next_chunk();
        auto chunk = co_await std::move(read);
        if (!chunk.ok() || !chunk.value()) {
            co_return;
        }
    }
}

rt::Task<void> wait_for_head(const http::HttpClient& client, std::string url, Reached& reached) {
    reached.head = true;  // set before the wait: the test aborts the wait for the head itself
    const http::Request request = get_request(std::move(url));
    auto send = client.send(request);
    (void)co_await std::move(send);
}

// Spawns `task`, aborts it once `ready` holds, and gives how long the abort took to end it.
template <class Ready>
std::chrono::milliseconds abort_when(rt::Runtime& runtime, rt::Task<void> task, Ready ready) {
    auto handle = rt::spawn(runtime.executor(), std::move(task));
    const auto wait_until = std::chrono::steady_clock::now() + 10s;
    while (!ready() && std::chrono::steady_clock::now() < wait_until) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(200ms);  // let the task settle into its wait
    EXPECT_FALSE(handle.is_finished());
    const auto aborted_at = std::chrono::steady_clock::now();
    handle.abort();
    while (!handle.is_finished() && std::chrono::steady_clock::now() < aborted_at + 10s) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(handle.is_finished());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 aborted_at);
}

// One target stalls right after the head and the other after 5000 bytes. Each abort must finish
// within 2 s, leave the client idle, and close the server-side connection.
TEST_F(HttpClientTest, AnAbortEndsAStalledBodyWaitAndItsConnection) {
    auto client = make_client(runtime);
    for (const char* target :
         {"/stall?size=100000&stall=headers", "/stall?size=100000&stall=5000"}) {
        Reached reached;
        const auto took = abort_when(runtime, read_after_head(client, server.url(target), reached),
                                     [&] { return reached.head.load(); });
        EXPECT_TRUE(reached.head);
        // Measured, not a timing claim: the abort ends the wait at once, far within the bound.
        EXPECT_LT(took, 2s) << target << " took " << took.count() << " ms";
        std::cout << "abort of " << target << " ended the wait after " << took.count() << " ms\n";
        EXPECT_TRUE(wait_idle(client));
        EXPECT_TRUE(server.wait_for_client_gone(target, 5s)) << target;
    }
}

TEST_F(HttpClientTest, AnAbortEndsTheWaitForAHead) {
    auto client = make_client(runtime);
    const std::string target = "/slow?delay_ms=30000";
    Reached reached;
    const auto took = abort_when(runtime, wait_for_head(client, server.url(target), reached),
                                 [&] { return reached.head.load(); });
    EXPECT_LT(took, 2s) << took.count() << " ms";
    std::cout << "abort of the wait for a head took " << took.count() << " ms\n";
    EXPECT_TRUE(wait_idle(client));
    EXPECT_TRUE(server.wait_for_client_gone(target, 5s));
}

// An error passes through unchanged; the end of the body (no chunk) becomes an empty string.
rt::Task<Result<std::string>> take_one_chunk(http::Response& response) {
    auto read = response.next_chunk();
    auto chunk = co_await std::move(read);
    if (!chunk.ok()) {
        co_return std::move(chunk).error();
    }
    co_return chunk.value().value_or("");
}

// The response is destroyed at the end of this block while most of the 50 MB remain unsent. Inside
// the block exactly one transfer is active; afterwards the client must go idle and the server must
// see the client leave.
TEST_F(HttpClientTest, DroppingAResponseMidBodyCancelsItsTransfer) {
    auto client = make_client(runtime);
    const std::string target = "/file?size=50000000&stall=200000";
    {
        auto response = run(client.send(get_request(server.url(target))));
        ASSERT_TRUE(response.ok()) << response.error().message();
        auto first = run(take_one_chunk(response.value()));
        ASSERT_TRUE(first.ok());
        EXPECT_FALSE(first->empty());
        EXPECT_EQ(client.active_transfers(), 1u);
    }
    EXPECT_TRUE(wait_idle(client));
    EXPECT_TRUE(server.wait_for_client_gone(target, 5s));
}

TEST_F(HttpClientTest, ALaggingReaderHoldsOneChunkWhileTheTransferPauses) {
    http::ClientOptions options;
    // A 16 KiB receive buffer and a 100000-byte chunk limit mean the transfer must pause long
    // before the 32 MiB body is done.
    options.receive_buffer = 16 * 1024;
    options.chunk_limit = 100000;
    auto client = make_client(runtime, options);
    const std::size_t size = 32 * kMiB;
    auto response = run(client.send(get_request(server.url("/file?size=" + std::to_string(size)))));
    ASSERT_TRUE(response.ok()) << response.error().message();
    auto first = run(take_one_chunk(response.value()));
    ASSERT_TRUE(first.ok());
    std::string body = std::move(first).value();

    // The reader lags: the connection keeps delivering only until one chunk is held.
    std::this_thread::sleep_for(500ms);
    const http::TransferStats lagging = response->stats();
    EXPECT_GE(lagging.pauses, 1u);
    EXPECT_LE(lagging.max_held_bytes, options.chunk_limit);
    // Received minus delivered is what sits unread in the client. It must never exceed one chunk's
    // limit.
    EXPECT_LE(lagging.bytes_received - lagging.bytes_delivered, options.chunk_limit);
    EXPECT_LT(lagging.bytes_received, 2 * kMiB);
    std::this_thread::sleep_for(200ms);
    // An unchanged byte count 200 ms later shows the transfer is paused, not merely slow.
    EXPECT_EQ(response->stats().bytes_received, lagging.bytes_received);  // still paused

    // Reading on resumes the transfer to its end, with every byte in order.
    auto rest = run(read_body(response.value()));
    ASSERT_TRUE(rest.ok()) << rest.error().message();
    body += rest.value();
    EXPECT_EQ(body.size(), size);
    EXPECT_TRUE(body == pattern_bytes(0, size));
    const http::TransferStats done = response->stats();
    EXPECT_EQ(done.bytes_received, size);
    EXPECT_EQ(done.bytes_delivered, size);
    EXPECT_LE(done.max_held_bytes, options.chunk_limit);
}

// Takes the URL by value so the spawned coroutine owns it after the caller's loop moves on.
rt::Task<Result<std::string>> fetch_body(const http::HttpClient& client, std::string url) {
    const http::Request request = get_request(std::move(url));
    auto get = fetch(client, request);
    auto fetched = co_await std::move(get);
    if (!fetched.ok()) {
        co_return std::move(fetched).error();
    }
    co_return std::move(fetched.value().body);
}

// Each of the twelve concurrent bodies has a distinct size (200000 + i), so a body handed to the
// wrong request fails its comparison.
TEST_F(HttpClientTest, ConcurrentRequestsShareOneClient) {
    auto client = make_client(runtime);
    std::vector<rt::TaskHandle<Result<std::string>>> handles;
    std::vector<std::string> urls;
    for (int i = 0; i < 12; ++i) {
        urls.push_back(server.url("/c" + std::to_string(i) + "?size=" + std::to_string(200000 + i) +
                                  "&piece=4096&piece_delay_ms=1"));
    }
    for (const auto& url : urls) {
        handles.push_back(rt::spawn(runtime.executor(), fetch_body(client, url)));
    }
    for (int i = 0; i < 12; ++i) {
        auto body = runtime.block_on(handles[i].join());
        ASSERT_TRUE(body.ok()) << body.error().message();
        EXPECT_TRUE(body.value() == pattern_bytes(0, 200000 + i)) << i;
    }
    EXPECT_TRUE(wait_idle(client));
}

// Requests cancelled while they still wait for their head (many of them still connecting),
// while other transfers of the same client read their bodies: every other transfer completes.
// Run by the test below under strace as well.
TEST_F(HttpClientTest, CancellingRequestsWaitingForTheirHeadLeavesOtherTransfersAlone) {
    // Four slow readers are kept busy while sixty head-waiting requests on the same client are
    // spawned and aborted one at a time. Each aborted request must finish within 5 s, and every
    // reader must still get its full body.
    auto client = make_client(runtime);
    std::vector<rt::TaskHandle<Result<std::string>>> readers;
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i) {
        urls.push_back(server.url("/keep" + std::to_string(i) + "?size=" +
                                  std::to_string(300000 + i) + "&piece=8192&piece_delay_ms=2"));
    }
    for (const auto& url : urls) {
        readers.push_back(rt::spawn(runtime.executor(), fetch_body(client, url)));
    }
    std::vector<std::unique_ptr<Reached>> reached;
    for (int i = 0; i < 60; ++i) {
        reached.push_back(std::make_unique<Reached>());
        auto waiting =
            rt::spawn(runtime.executor(),
                      wait_for_head(client, server.url("/slow?delay_ms=30000"), *reached.back()));
        // Some are cancelled while connecting, some once the request is out.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 10)));
        waiting.abort();
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!waiting.is_finished() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(waiting.is_finished()) << i;
    }
    for (int i = 0; i < 4; ++i) {
        auto body = runtime.block_on(readers[i].join());
        ASSERT_TRUE(body.ok()) << body.error().message();
        EXPECT_TRUE(body.value() == pattern_bytes(0, 300000 + i)) << i;
    }
    EXPECT_TRUE(wait_idle(client));
}

// The same, watched from outside: the client never asks the reactor to forget a descriptor
// number that curl has already closed (which fails with EBADF, or with EPERM once the number
// is a file, or silently drops the registration of another socket that now has it).
TEST_F(HttpClientTest, NoSocketWatchOutlivesItsSocket) {
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    // The process id in the name keeps parallel runs from sharing a trace file.
    const std::string trace = ::testing::TempDir() + "vadm-epoll-" + std::to_string(::getpid());
    // LeakSanitizer cannot work under a tracer; the leaks of that test are the untraced run's.
    const std::string command =
        "LSAN_OPTIONS=detect_leaks=0 "
        "/usr/bin/strace -f -qq -e trace=epoll_ctl -e status=failed -o " +
        trace + " /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=HttpClientTest."
        "CancellingRequestsWaitingForTheirHeadLeavesOtherTransfersAlone >/dev/null 2>&1";
    // Reruns this same binary, through /proc/self's exe path, limited to the cancellation test,
    // under strace recording only failed epoll_ctl calls across all threads. A non-zero exit,
    // including that test failing, fails this one.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream lines(trace);
    std::string line;
    std::vector<std::string> failed;
    // Only failed calls were traced, so any epoll_ctl line at all is a failure the test must not
    // see.
    while (std::getline(lines, line)) {
        if (line.find("epoll_ctl(") != std::string::npos) {
            failed.push_back(line);
        }
    }
    std::remove(trace.c_str());
    EXPECT_THAT(failed, ::testing::IsEmpty());
}

}  // namespace
}  // namespace vadm::test
