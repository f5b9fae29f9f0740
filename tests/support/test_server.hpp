#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vadm::test {

// One request as the test server received it.
struct LoggedRequest {
    int port = 0;
    std::string method;
    std::string path;  // with its query
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of a header (names compare without regard to case).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> header_values(std::string_view name) const;
};

// The scriptable server of tests/servers/test_server.py, started on free loopback ports and
// stopped when the object goes. Its replies are chosen by each request's query string (see
// the script); it logs every request and every client that went away mid-reply.
class TestServer {
  public:
    struct Options {
        // Adds a TLS listener with the authority's server certificate.
        std::optional<TestCa> tls;
        // The TLS listener offers HTTP/2 and answers it with bytes that are no HTTP/2.
        bool broken_h2 = false;
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    [[nodiscard]] int port() const { return ports_[0]; }
    [[nodiscard]] int other_port() const { return ports_[1]; }
    [[nodiscard]] int tls_port() const { return tls_port_; }

    // "http://127.0.0.1:<port>" + target (a path with its query).
    [[nodiscard]] std::string url(std::string_view target) const;
    [[nodiscard]] std::string other_url(std::string_view target) const;
    // "https://localhost:<port>" + target; the certificate names localhost and 127.0.0.1.
    [[nodiscard]] std::string tls_url(std::string_view target) const;

    // Every request logged so far, in order of arrival.
    [[nodiscard]] std::vector<LoggedRequest> requests() const;
    // Waits up to `limit` until the server logged that the client of a request to `path`
    // went away.
    [[nodiscard]] bool wait_for_client_gone(std::string_view path,
                                            std::chrono::milliseconds limit) const;

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int ports_[2] = {0, 0};
    int tls_port_ = 0;
};

// Byte `index` of every body the test server sends (and of test files written with
// write_pattern_file).
[[nodiscard]] inline char pattern_byte(std::uint64_t index) {
    return static_cast<char>(index % 251);
}
[[nodiscard]] std::string pattern_bytes(std::uint64_t first, std::uint64_t length);

}  // namespace vadm::test
