/*
 * Starts the Python test server as a child process and reads its first output line, a JSON object
 * of the ports it listens on. The server writes one JSON object per line to a log file in the
 * object's own temporary folder. requests and wait_for_client_gone reread that whole log on each
 * call, so they see everything logged up to that moment. The member order puts dir_ before
 * process_, so the child process object is destroyed before its log folder is removed.
 */
#include "support/test_server.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "common/text.hpp"

#ifndef VADM_SOURCE_DIR
#error "VADM_SOURCE_DIR must name the project's root"
#endif

namespace vadm::test {
namespace {

using Json = nlohmann::json;

// A missing or unreadable log gives no entries, because getline fails at once; parse with
// exceptions off marks bad lines as discarded instead of throwing.
std::vector<Json> read_log(const std::filesystem::path& path) {
    std::vector<Json> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        // A line still being written has no newline yet and fails to parse: it is skipped and
        // read on the next call.
        Json entry = Json::parse(line, nullptr, false);
        if (!entry.is_discarded()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

}  // namespace

// Scans in logged order and returns the first match by ASCII case-folded name, so "content-type"
// finds "Content-Type".
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_lower(key) == ascii_lower(name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Collects every value of a repeated header, in the order the server logged them.
std::vector<std::string> LoggedRequest::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (ascii_lower(key) == ascii_lower(name)) {
            values.push_back(value);
        }
    }
    return values;
}

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) {
    // Debian's interpreter when it is there: it starts faster than a wrapper found on PATH.
    const char* python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The log path is handed to the script, and every later read goes through the same path.
    std::vector<std::string> argv = {python, VADM_SOURCE_DIR "/tests/servers/test_server.py",
                                     "--log", (dir_ / "requests.jsonl").string()};
    if (options.tls) {
        argv.insert(argv.end(), {"--tls-cert", options.tls->server_cert.string(), "--tls-key",
                                 options.tls->server_key.string()});
        // broken_h2 is passed only together with TLS; without a TLS listener it is ignored.
        if (options.broken_h2) {
            argv.emplace_back("--broken-h2");
        }
    }
    process_ = std::make_unique<ChildProcess>(argv);
    // Blocks up to 20 seconds for the startup line; without it the constructor throws.
    auto line = process_->read_line(std::chrono::seconds(20));
    if (!line) {
        throw std::runtime_error("the test server did not start");
    }
    // The line must hold "http" as an array of two ports and "https" as a port or null; a
    // malformed line makes parse or at throw.
    const Json ports = Json::parse(*line);
    ports_[0] = ports.at("http").at(0).get<int>();
    ports_[1] = ports.at("http").at(1).get<int>();
    // With a null "https", tls_port_ stays 0.
    if (!ports.at("https").is_null()) {
        tls_port_ = ports.at("https").get<int>();
    }
}

TestServer::~TestServer() = default;

std::string TestServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::string TestServer::other_url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(other_port()) + std::string(target);
}

std::string TestServer::tls_url(std::string_view target) const {
    // localhost is used because the server certificate names it.
    return "https://localhost:" + std::to_string(tls_port()) + std::string(target);
}

std::vector<LoggedRequest> TestServer::requests() const {
    std::vector<LoggedRequest> requests;
    for (const Json& entry : read_log(dir_ / "requests.jsonl")) {
        // Entries of other kinds, such as client_gone, are left out.
        if (entry.at("kind") != "request") {
            continue;
        }
        LoggedRequest request;
        request.port = entry.at("port").get<int>();
        request.method = entry.at("method").get<std::string>();
        request.path = entry.at("path").get<std::string>();
        // Each header is a two-element array of name and value; order and duplicates are kept.
        for (const Json& header : entry.at("headers")) {
            request.headers.emplace_back(header.at(0).get<std::string>(),
                                         header.at(1).get<std::string>());
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

bool TestServer::wait_for_client_gone(std::string_view path,
                                      std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The do-while reads the log at least once, even with a zero limit, then polls every 10 ms
    // until the deadline. An entry logged before the call also counts, and the path must match
    // exactly.
    do {
        for (const Json& entry : read_log(dir_ / "requests.jsonl")) {
            if (entry.at("kind") == "client_gone" && entry.at("path") == path) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string pattern_bytes(std::uint64_t first, std::uint64_t length) {
    // Example: first 250 and length 3 give the bytes for indices 250, 251 and 252, which
    // pattern_byte turns into 250, 0 and 1.
    std::string bytes(length, '\0');
    for (std::uint64_t i = 0; i < length; ++i) {
        bytes[i] = pattern_byte(first + i);
    }
    return bytes;
}

}  // namespace vadm::test
