// The clients against a real server: nginx over HTTP/1.1, and over TLS with HTTP/2 and a test
// certificate authority.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "downloader/http_test_support.hpp"
#include "downloader/probe.hpp"
#include "http/trust_store.hpp"
#include "runtime/spawn.hpp"
#include "support/nginx.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;

// Each test gets a four-thread runtime, a test certificate authority written under certs, and a
// files directory holding file.bin that the Nginx servers of the tests serve.
class NginxHttpTest : public ::testing::Test {
  protected:
    // Members are constructed in declaration order (runtime, certs, files, ca), so certs.path() is
    // ready here; declaring ca above certs would read a TempDir that does not exist yet.
    NginxHttpTest() : ca(make_test_ca(certs.path())) {
        // The file must be on disk before any test starts a server over files.path().
        write_file(files / "file.bin", pattern_bytes(0, kFileSize));
    }

    // Options that trust only the test authority's certificate, for the tests that must reach the
    // TLS server.
    http::ClientOptions trusting() const {
        http::ClientOptions options;
        options.ca_file = ca.ca_cert;
        return options;
    }

    // 3 MiB + 12345 = 3158073 bytes, so the size is not a whole number of MiB and the last part or
    // chunk of any split is a short one.
    static constexpr std::size_t kFileSize = 3 * kMiB + 12345;
    rt::Runtime runtime{4};
    TempDir certs;
    TempDir files;
    TestCa ca;
};

TEST_F(NginxHttpTest, ThePrimaryClientSpeaksHttp2OverTls) {
    // A TLS server signed by the test authority; the empty second option is the one the abort test
    // sets to "64k".
    Nginx nginx(files.path(), Nginx::Options{ca, std::nullopt});
    const auto clients = make_pair(runtime, trusting());

    auto primary = runtime.block_on(fetch(clients.primary, get_request(nginx.url("file.bin"))));
    // On failure the server's error log is printed beside the client's message.
    ASSERT_TRUE(primary.ok()) << primary.error().message() << "\n" << nginx.error_log();
    EXPECT_EQ(primary->protocol, http::Protocol::Http2);
    EXPECT_EQ(primary->status_text, "200 OK");  // HTTP/2 sends no phrase; ours is the standard one
    EXPECT_EQ(primary->body.size(), kFileSize);
    EXPECT_TRUE(primary->body == pattern_bytes(0, kFileSize));

    // The fallback client of the same pair, against the same server, must speak HTTP/1.1 and
    // deliver the same bytes.
    auto fallback = runtime.block_on(fetch(clients.fallback, get_request(nginx.url("file.bin"))));
    ASSERT_TRUE(fallback.ok()) << fallback.error().message();
    EXPECT_EQ(fallback->protocol, http::Protocol::Http1_1);
    EXPECT_TRUE(fallback->body == primary->body);
}

TEST_F(NginxHttpTest, WithoutTheTestAuthorityTheCertificateIsRefused) {
    Nginx nginx(files.path(), Nginx::Options{ca, std::nullopt});
    const auto clients = make_pair(runtime);  // the system's certificates only
    auto result = runtime.block_on(fetch(clients.primary, get_request(nginx.url("file.bin"))));
    ASSERT_FALSE(result.ok());
    // Only the mention of "certificate" is checked, not the rest of the message's wording.
    EXPECT_THAT(result.error().message(), ::testing::HasSubstr("certificate"));
}

// Clients handed one store of trusted certificates verify the server as curl's own reading of
// the bundle does: the authority named is trusted, nothing else is, and a bundle that cannot
// be read refuses the connection rather than leaving it unverified.
TEST_F(NginxHttpTest, SharedTrustStoresVerifyTheServerAsCurlDoes) {
    Nginx nginx(files.path(), Nginx::Options{ca, std::nullopt});
    TempDir other_certs;
    const TestCa other = make_test_ca(other_certs.path());
    // An empty ca_file leaves the clients on the default bundle; reached is whether every fetch of
    // the case must succeed.
    struct Case {
        const char* label;
        std::optional<std::filesystem::path> ca_file;
        bool reached;
    };
    const Case cases[] = {
        {"the server's authority", ca.ca_cert, true},
        {"the system's bundle", std::nullopt, false},
        {"another authority", other.ca_cert, false},
        {"a bundle that is not there", certs.path() / "missing.pem", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        http::ClientOptions options;
        options.ca_file = c.ca_file;
        // A fresh store for each case, so what one case loaded cannot decide another; both client
        // pairs of the case share it.
        options.trust_stores = std::make_shared<http::TrustStores>();
        // Two clients, as two downloads have, on one store.
        for (int client = 0; client < 2; ++client) {
            // The second pair is built on a store the first pair has already used, so the verdict
            // must be the same on reuse.
            const auto clients = make_pair(runtime, options);
            for (const http::HttpClient* one : {&clients.primary, &clients.fallback}) {
                auto result = runtime.block_on(fetch(*one, get_request(nginx.url("file.bin"))));
                // An ASSERT inside the loops ends the whole test at the first mismatch; the
                // message is the error, or "reached" when a refused case got through.
                ASSERT_EQ(result.ok(), c.reached)
                    << (result.ok() ? "reached" : result.error().message());
                if (result.ok()) {
                    EXPECT_TRUE(result->body == pattern_bytes(0, kFileSize));
                }
            }
        }
    }
}

TEST_F(NginxHttpTest, RangesOverHttp2AndHttp11) {
    Nginx tls(files.path(), Nginx::Options{ca, std::nullopt});
    // A plain HTTP/1.1 server over the same directory; its url() is given the leading slash that
    // the TLS server's is not.
    Nginx plain(files.path());
    const auto clients = make_pair(runtime, trusting());
    for (const std::string& url : {tls.url("file.bin"), plain.url("/file.bin")}) {
        auto request = get_request(url);
        // The range is inclusive: 1000000 through 1000999 is 1000 bytes, hence
        // pattern_bytes(1000000, 1000) below.
        request.headers.append("Range", "bytes=1000000-1000999");
        auto fetched = runtime.block_on(fetch(clients.primary, request));
        ASSERT_TRUE(fetched.ok()) << url << ": " << fetched.error().message();
        EXPECT_EQ(fetched->status_text, "206 Partial Content");
        EXPECT_EQ(fetched->headers.get("Content-Range"),
                  "bytes 1000000-1000999/" + std::to_string(kFileSize));
        EXPECT_TRUE(fetched->body == pattern_bytes(1000000, 1000));
    }
}

TEST_F(NginxHttpTest, TheProbeNeedsOnlyTheHead) {
    Nginx nginx(files.path(), Nginx::Options{ca, std::nullopt});
    const auto clients = make_pair(runtime, trusting());
    const std::string url = nginx.url("file.bin");
    ::testing::internal::CaptureStdout();
    // Empty probe options; stdout is captured to check the probe prints exactly the one line.
    auto result = runtime.block_on(probe_server(clients, url, {}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Checking server capabilities...\n");
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->size, kFileSize);
    EXPECT_TRUE(result->range_supported);
    // nginx names the file's version with a strong ETag, fit to go out as If-Range.
    ASSERT_TRUE(result->validator);
    EXPECT_EQ(result->validator->kind, FileValidator::Kind::ETag);
    EXPECT_TRUE(if_range_value(*result->validator));
}

// Fetches an inclusive byte range; anything but a 206 becomes an error, so a reply carrying the
// whole file can never be joined in as a segment.
rt::Task<Result<std::string>> fetch_range(const http::HttpClient& client, std::string url,
                                          std::uint64_t first, std::uint64_t last) {
    http::Request request = get_request(std::move(url));
    request.headers.append("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
    auto get = fetch(client, request);
    auto fetched = co_await std::move(get);
    if (!fetched.ok()) {
        co_return std::move(fetched).error();
    }
    if (fetched->status != 206) {
        co_return Error("unexpected status " + fetched->status_text);
    }
    co_return std::move(fetched.value().body);
}

// Segments as the segmented transfer fetches them: concurrent ranged requests over HTTP/2 on
// one client (each on a connection of the client's pool).
TEST_F(NginxHttpTest, ConcurrentRangesOnOneHttp2Client) {
    Nginx nginx(files.path(), Nginx::Options{ca, std::nullopt});
    const auto clients = make_pair(runtime, trusting());
    constexpr std::uint64_t kParts = 8;
    // Rounded up: 3158073 / 8 = 394759, +1 gives 394760, and 8 * 394760 = 3158080 covers the file;
    // part 7 runs from 2763320 to min(3158073, 3158080) - 1 = 3158072.
    const std::uint64_t part = kFileSize / kParts + 1;
    std::vector<rt::TaskHandle<Result<std::string>>> handles;
    for (std::uint64_t i = 0; i < kParts; ++i) {
        const std::uint64_t first = i * part;
        const std::uint64_t last = std::min<std::uint64_t>(kFileSize, first + part) - 1;
        // Each range is spawned before any is joined, so all eight are in flight on the one client
        // at once.
        handles.push_back(rt::spawn(
            runtime.executor(), fetch_range(clients.primary, nginx.url("file.bin"), first, last)));
    }
    std::string whole;
    // Joined in index order, so the bodies are concatenated in file order however the requests
    // complete.
    for (auto& handle : handles) {
        auto body = runtime.block_on(handle.join());
        ASSERT_TRUE(body.ok()) << body.error().message();
        whole += body.value();
    }
    EXPECT_EQ(whole.size(), kFileSize);
    EXPECT_TRUE(whole == pattern_bytes(0, kFileSize));
}

// Reads a single chunk; the end of the body comes back as an empty string rather than an error.
rt::Task<Result<std::string>> take_one(http::Response& response) {
    auto read = response.next_chunk();
    auto chunk = co_await std::move(read);
    if (!chunk.ok()) {
        co_return std::move(chunk).error();
    }
    co_return chunk.value().value_or("");
}

TEST_F(NginxHttpTest, ALaggingReaderPausesItsHttp2Stream) {
    // 24 MiB, far more than the client may hold unread, so a reader that stops must make the
    // stream pause.
    const std::size_t size = 24 * kMiB;
    write_file(files / "big.bin", pattern_bytes(0, size));
    Nginx nginx(files.path(), Nginx::Options{ca, std::nullopt});
    auto client = make_client(runtime, trusting());
    const http::Request request = get_request(nginx.url("big.bin"));
    // send completes with the response head; the body is then pulled with next_chunk.
    auto response = runtime.block_on(client.send(request));
    ASSERT_TRUE(response.ok()) << response.error().message();
    ASSERT_EQ(response->protocol(), http::Protocol::Http2);
    auto first = runtime.block_on(take_one(response.value()));
    ASSERT_TRUE(first.ok());

    // The reader stays idle after its first chunk while the stream has time to fill what the
    // client holds and pause.
    std::this_thread::sleep_for(500ms);
    const auto lagging = response->stats();
    // The stream paused at least once, held no more than the default chunk_limit, kept every
    // unread byte within that hold, and took in under 2 MiB of the 24.
    EXPECT_GE(lagging.pauses, 1u);
    EXPECT_LE(lagging.max_held_bytes, http::ClientOptions().chunk_limit);
    EXPECT_LE(lagging.bytes_received - lagging.bytes_delivered, lagging.max_held_bytes);
    EXPECT_LT(lagging.bytes_received, 2 * kMiB);

    auto rest = runtime.block_on(read_body(response.value()));
    ASSERT_TRUE(rest.ok()) << rest.error().message();
    // The first chunk plus the rest must be the whole file, so pausing and resuming dropped or
    // repeated nothing.
    EXPECT_EQ(first->size() + rest->size(), size);
    EXPECT_TRUE(first.value() + rest.value() == pattern_bytes(0, size));
}

// The body as a reader on the client's own strand sees it, the way a segment task reads:
// the sizes of its chunks, and the bytes.
rt::Task<Result<std::pair<std::vector<std::size_t>, std::string>>> read_on_strand(
    http::HttpClient client, std::string url) {
    // The client is a by-value parameter, unlike the reference taken by the other helpers, so the
    // spawned coroutine holds its own client object.
    const http::Request request = get_request(std::move(url));
    auto send = client.send(request);
    auto response = co_await std::move(send);
    if (!response.ok()) {
        co_return std::move(response).error();
    }
    std::vector<std::size_t> sizes;
    std::string body;
    while (true) {
        auto read = response->next_chunk();
        auto chunk = co_await std::move(read);
        if (!chunk.ok()) {
            co_return std::move(chunk).error();
        }
        // An empty chunk marks the end of the body; the chunk sizes are returned with the bytes.
        if (!chunk.value()) {
            co_return std::pair(std::move(sizes), std::move(body));
        }
        sizes.push_back(chunk.value()->size());
        body += *chunk.value();
    }
}

// curl hands on each read of the connection in pieces of at most 16 KiB; a reader that is
// always waiting gets what one read brought in one chunk, not piece by piece (each chunk
// costs the reader a write, a record and a count).
TEST_F(NginxHttpTest, AWaitingReaderGetsWholeReadsNotCurlsPieces) {
    constexpr std::size_t kPiece = 16 * 1024;
    const std::size_t size = 16 * kMiB;
    write_file(files / "big.bin", pattern_bytes(0, size));
    Nginx tls(files.path(), Nginx::Options{ca, std::nullopt});
    Nginx plain(files.path());
    auto client = make_client(runtime, trusting());
    for (const std::string& url : {plain.url("/big.bin"), tls.url("big.bin")}) {
        auto read =
            runtime.block_on(rt::spawn(client.executor(), read_on_strand(client, url)).join());
        ASSERT_TRUE(read.ok()) << url << ": " << read.error().message();
        const auto& [sizes, body] = read.value();
        EXPECT_TRUE(body == pattern_bytes(0, size)) << url;
        // Counts the bytes that came in chunks larger than one 16 KiB piece; at least half of the
        // 16 MiB (8 MiB) must arrive that way, and no chunk may exceed the default chunk_limit.
        std::size_t in_larger = 0;
        for (const std::size_t chunk : sizes) {
            in_larger += chunk > kPiece ? chunk : 0;
            EXPECT_LE(chunk, http::ClientOptions().chunk_limit) << url;
        }
        EXPECT_GE(in_larger, size / 2) << url << ": " << sizes.size() << " chunks";
    }
}

// Atomic because the reading task adds to it on a runtime thread while the test thread polls it.
struct Progress {
    std::atomic<std::uint64_t> bytes{0};
};

// Any error or the body's end just returns: the test judges the reader only by its progress count
// and by how it ends.
rt::Task<void> read_slowly(const http::HttpClient& client, std::string url, Progress& progress) {
    const http::Request request = get_request(std::move(url));
    auto send = client.send(request);
    auto response = co_await std::move(send);
    if (!response.ok()) {
        co_return;
    }
    while (true) {
        auto read = response->next_chunk();
        auto chunk = co_await std::move(read);
        if (!chunk.ok() || !chunk.value()) {
            co_return;
        }
        progress.bytes += chunk.value()->size();
    }
}

// A rate-limited real server: aborting the reading task ends it at once, mid-body.
TEST_F(NginxHttpTest, AnAbortEndsARateLimitedTransfer) {
    // The "64k" option rate-limits the server, so the 3 MiB body is still arriving when the abort
    // comes.
    Nginx nginx(files.path(), Nginx::Options{ca, std::string("64k")});
    auto client = make_client(runtime, trusting());
    Progress progress;
    auto handle =
        rt::spawn(runtime.executor(), read_slowly(client, nginx.url("file.bin"), progress));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits up to 10 s for the first bytes, so the abort lands mid-body and not before the reply
    // has started.
    while (progress.bytes == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(progress.bytes.load(), 0u);
    // Had the task already finished, the abort below would show nothing.
    EXPECT_FALSE(handle.is_finished());
    const auto aborted_at = std::chrono::steady_clock::now();
    handle.abort();
    while (!handle.is_finished() && std::chrono::steady_clock::now() < aborted_at + 10s) {
        std::this_thread::sleep_for(1ms);
    }
    const auto took = std::chrono::steady_clock::now() - aborted_at;
    EXPECT_TRUE(handle.is_finished());
    // Polled for up to 10 s, but the task must have ended within 2 s of the abort.
    EXPECT_LT(took, 2s);
    // Fewer bytes than the file: the transfer really ended mid-body.
    EXPECT_LT(progress.bytes.load(), kFileSize);
    const auto idle_by = std::chrono::steady_clock::now() + 5s;
    // The client gets up to 5 s to drop the aborted transfer from its count.
    while (client.active_transfers() != 0 && std::chrono::steady_clock::now() < idle_by) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(client.active_transfers(), 0u);
}

}  // namespace
}  // namespace vadm::test
