#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vadm::test {

// The system's nginx (/usr/sbin/nginx), started by a test as the user running the test, with
// its configuration, pid file, logs and temporary files in a folder of its own. It serves the
// files of `root` (which the test fills, before or after the start) on a free loopback port,
// with byte ranges as nginx serves them, until the object goes.
class Nginx {
  public:
    struct Options {
        // TLS with HTTP/2 (ALPN h2 and http/1.1) and the authority's server certificate;
        // without it, plain HTTP/1.1.
        std::optional<TestCa> tls;
        // nginx's per-connection limit_rate, such as "256k"; none without it.
        std::optional<std::string> limit_rate;
    };

    explicit Nginx(std::filesystem::path root);
    Nginx(std::filesystem::path root, Options options);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // "http://127.0.0.1:<port>/<path>", or "https://localhost:<port>/<path>" with TLS.
    [[nodiscard]] std::string url(std::string_view path) const;
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    // nginx's access log: one line per reply once it has ended, "$connection $status
    // $body_bytes_sent $msec $request_time "$http_range" "$request"".
    [[nodiscard]] std::filesystem::path access_log_path() const;
    // nginx's error log, for a test's failure message.
    [[nodiscard]] std::string error_log() const;

  private:
    bool start_once();
    void write_config() const;

    std::filesystem::path root_;
    Options options_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace vadm::test
