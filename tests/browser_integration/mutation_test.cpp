// Mutated requests against the real endpoint over TCP: valid requests of every route, their
// bytes, lengths, headers and JSON changed at random from one seed. Whatever arrives, the
// endpoint answers only with the statuses it is made to give, or closes the connection
// without an answer, and it still answers /health at the end.
//
// Replay: each case depends on the seed and its number alone. A failure names both, with the
// bytes that were sent; VADM_MUTATION_SEED=<seed> VADM_MUTATION_FIRST=<case>
// VADM_MUTATION_CASES=<case + 1> reruns that one case.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser_integration/json_extraction.hpp"
#include "browser_integration/loopback_client.hpp"
#include "browser_integration/test_endpoint.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using Rng = std::mt19937_64;
using nlohmann::json;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

std::size_t below(Rng& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

bool chance(Rng& rng, double p) {
    return std::bernoulli_distribution(p)(rng);
}

template <class T>
const T& pick(Rng& rng, const std::vector<T>& from) {
    return from[below(rng, from.size())];
}

// A request before it is written out, so that its parts can be changed one by one.
struct Draft {
    std::string method;
    std::string target;
    std::string version = "HTTP/1.1";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<json> body;
    std::string raw_body;  // used when there is no JSON body
};

json full_request() {
    return {{"url", "http://127.0.0.1:9/file.bin"},
            {"filename", "saved.bin"},
            {"connections", 4},
            {"headers", json::array({{{"name", "Accept"}, {"value", "*/*"}}})},
            {"referer", "http://127.0.0.1/page"},
            {"user_agent", "Agent/1"},
            {"cookie", "a=1"}};
}

// Valid requests of every route and the preflight.
std::vector<Draft> valid_drafts() {
    const std::vector<std::pair<std::string, std::string>> json_headers = {
        {"Host", "127.0.0.1"}, {"Content-Type", "application/json"}};
    return {
        {"GET", "/health", "HTTP/1.1", {{"Host", "127.0.0.1"}}, std::nullopt, ""},
        {"HEAD", "/health", "HTTP/1.1", {{"Host", "127.0.0.1"}}, std::nullopt, ""},
        {"OPTIONS",
         "/download",
         "HTTP/1.1",
         {{"Host", "127.0.0.1"},
          {"Origin", "http://page.test"},
          {"Access-Control-Request-Method", "POST"},
          {"Access-Control-Request-Headers", "content-type"}},
         std::nullopt,
         ""},
        {"POST", "/download", "HTTP/1.1", json_headers, full_request(), ""},
        {"POST", "/prompt-download", "HTTP/1.1", json_headers, full_request(), ""},
        {"POST", "/download", "HTTP/1.1", json_headers,
         json::array({"http://127.0.0.1:9/a.bin", "a.bin", 2,
                      json::array({json::array({"N", "V"})}), nullptr, nullptr, "c=2"}),
         ""},
        {"POST",
         "/prompt-download",
         "HTTP/1.1",
         {{"Host", "127.0.0.1"}, {"Content-Type", "application/json; charset=utf-8"}},
         json{{"url", "http://127.0.0.1:9/b.bin"}},
         ""},
    };
}

json random_value(Rng& rng) {
    switch (below(rng, 12)) {
        case 0:
            return nullptr;
        case 1:
            return chance(rng, 0.5);
        case 2:
            return -1;
        case 3:
            return 2.5;
        case 4:
            return json::parse("18446744073709551615");
        case 5:
            return "";
        case 6:
            return std::string(below(rng, 70000), 'x');
        case 7:
            return json::array();
        case 8:
            return json::object();
        case 9:
            return "   ";
        case 10:
            return "../..//C:\\x";
        default: {
            json nested = 1;
            for (std::size_t i = below(rng, 80); i > 0; --i) {
                nested = json::array({nested});
            }
            return nested;
        }
    }
}

// Changes one place of a JSON value: a member or element replaced, removed or added.
void mutate_json(Rng& rng, json& value) {
    json* at = &value;
    while ((at->is_object() || at->is_array()) && !at->empty() && chance(rng, 0.5)) {
        if (at->is_object()) {
            auto it = at->begin();
            std::advance(it, static_cast<long>(below(rng, at->size())));
            at = &it.value();
        } else {
            at = &(*at)[below(rng, at->size())];
        }
    }
    if (at->is_object() && chance(rng, 0.4)) {
        const std::vector<std::string> keys = {"url",     "filename", "connections", "headers",
                                               "referer", "cookie",   "name",        "extra"};
        (*at)[pick(rng, keys)] = random_value(rng);
    } else if (at->is_array() && chance(rng, 0.4)) {
        if (!at->empty() && chance(rng, 0.5)) {
            at->erase(below(rng, at->size()));
        } else {
            at->push_back(random_value(rng));
        }
    } else if (at->is_object() && !at->empty() && chance(rng, 0.3)) {
        at->erase(at->begin());
    } else {
        *at = random_value(rng);
    }
}

// Text-level faults of a JSON text that a value cannot hold.
void mutate_json_text(Rng& rng, std::string& text) {
    switch (below(rng, 6)) {
        case 0:
            text.resize(below(rng, text.size() + 1));
            break;  // cut off
        case 1:
            text.insert(text.find('{') == std::string::npos ? 0 : text.find('{') + 1,
                        R"("url":"dup",)");
            break;
        case 2:
            text += pick(rng, std::vector<std::string>{" x", "]", "}", "\x00", " {}"});
            break;
        case 3:
            text.insert(below(rng, text.size() + 1), R"("\ud800\u0000\uZZZZ")");
            break;
        case 4:
            text.insert(below(rng, text.size() + 1), "\xff\xfe\xc3");
            break;
        default:
            text = std::string(below(rng, 300), pick(rng, std::vector<char>{'[', '{', '"'}));
    }
}

void set_header(Draft& draft, const std::string& name, std::string value) {
    draft.headers.emplace_back(name, std::move(value));
}

void mutate_headers(Rng& rng, Draft& draft, std::optional<std::string>& length) {
    switch (below(rng, 9)) {
        case 0:
            if (!draft.headers.empty()) {
                draft.headers.erase(draft.headers.begin() +
                                    static_cast<long>(below(rng, draft.headers.size())));
            }
            break;
        case 1:
            length = pick(rng, std::vector<std::string>{"0", "1", "-1", "abc", "", "1, 2",
                                                        "99999999999999999999", "2097153"});
            break;
        case 2:
            set_header(draft, "Content-Type",
                       pick(rng, std::vector<std::string>{
                                     "application/json", "text/plain", "application/x+json",
                                     "application/json; charset=\"", "application/", ";", ""}));
            break;
        case 3:
            set_header(draft, "Transfer-Encoding",
                       pick(rng, std::vector<std::string>{"chunked", "gzip", "chunked, x"}));
            break;
        case 4:
            set_header(draft, "Expect", "100-continue");
            break;
        case 5:
            set_header(draft, "X-Big", std::string(below(rng, 20000), 'a'));
            break;
        case 6:
            draft.version = pick(
                rng, std::vector<std::string>{"HTTP/1.0", "HTTP/2.0", "HTTP/9.9", "HTTX/1.1", ""});
            break;
        case 7:
            draft.method = pick(rng, std::vector<std::string>{"GET", "POST", "PUT", "DELETE",
                                                              "OPTIONS", "HEAD", "BREW", ""});
            break;
        default:
            draft.target = pick(
                rng, std::vector<std::string>{"/", "/health?x=1", "/download/", "//download",
                                              "/%00", "*", "http://127.0.0.1/download",
                                              "/prompt-download#f", "/" + std::string(9000, 'p')});
    }
}

// Bytes changed after the request was written out.
void mutate_bytes(Rng& rng, std::string& bytes) {
    if (bytes.empty()) {
        return;
    }
    switch (below(rng, 5)) {
        case 0:
            for (std::size_t i = below(rng, 4) + 1; i > 0; --i) {
                bytes[below(rng, bytes.size())] ^= static_cast<char>(1u << below(rng, 8));
            }
            break;
        case 1:
            bytes.insert(below(rng, bytes.size()),
                         std::string(below(rng, 8) + 1, static_cast<char>(below(rng, 256))));
            break;
        case 2: {
            const std::size_t at = below(rng, bytes.size());
            bytes.erase(at, below(rng, 16) + 1);
            break;
        }
        case 3:
            bytes.resize(below(rng, bytes.size()));
            break;
        default: {
            const std::size_t at = below(rng, bytes.size());
            bytes += bytes.substr(at, 64);
        }
    }
}

// One case: its bytes, from the seed and the case number alone.
std::string make_case(std::uint64_t seed, std::uint64_t index) {
    Rng rng(seed * 1000003u + index);
    static const std::vector<Draft> drafts = valid_drafts();
    Draft draft = pick(rng, drafts);
    std::optional<std::string> length;
    std::string body_text;

    const std::size_t rounds = below(rng, 3) + 1;
    for (std::size_t round = 0; round < rounds; ++round) {
        switch (below(rng, 3)) {
            case 0:
                if (draft.body) {
                    mutate_json(rng, *draft.body);
                } else {
                    draft.body = full_request();
                }
                break;
            case 1:
                mutate_headers(rng, draft, length);
                break;
            default:
                break;  // bytes, below
        }
    }
    body_text = draft.body ? draft.body->dump(-1, ' ', false, json::error_handler_t::replace)
                           : draft.raw_body;
    if (draft.body && chance(rng, 0.2)) {
        mutate_json_text(rng, body_text);
    }
    if (chance(rng, 0.002)) {
        body_text = std::string(browser_body_limit + below(rng, 2), ' ');  // at and past the limit
    }
    bool chunked = false;
    for (const auto& [name, value] : draft.headers) {
        chunked = chunked || (name == "Transfer-Encoding" && value.starts_with("chunked"));
    }
    if (chunked && chance(rng, 0.7)) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", body_text.size());
        body_text = std::string(size) + "\r\n" + body_text + "\r\n0\r\n\r\n";
    } else if (!length && (!body_text.empty() || draft.method == "POST")) {
        length = std::to_string(body_text.size());
    }

    std::string bytes = draft.method + " " + draft.target + " " + draft.version + "\r\n";
    for (const auto& [name, value] : draft.headers) {
        bytes += name + ": " + value + "\r\n";
    }
    if (length) {
        bytes += "Content-Length: " + *length + "\r\n";
    }
    bytes += "\r\n" + body_text;
    if (chance(rng, 0.3)) {
        mutate_bytes(rng, bytes);
    }
    if (chance(rng, 0.1)) {
        bytes += "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";  // a pipelined follower
    }
    return bytes;
}

// What came back on one connection: every status line's code, and whether the connection
// ended in time.
struct Replies {
    std::vector<unsigned> statuses;
    bool ended = false;
    std::string fault;  // bytes that are no HTTP answer
};

Replies parse_replies(const std::string& data, bool head_request) {
    Replies replies;
    replies.ended = true;
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data.compare(pos, 7, "HTTP/1.") != 0 || data.size() < pos + 12) {
            replies.fault = data.substr(pos, 80);
            return replies;
        }
        const unsigned status = static_cast<unsigned>(std::atoi(data.c_str() + pos + 9));
        replies.statuses.push_back(status);
        const std::size_t head_end = data.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) {
            replies.fault = "a cut-off header";
            return replies;
        }
        std::size_t length = 0;
        const std::string head = data.substr(pos, head_end - pos);
        if (const auto at = head.find("\r\nContent-Length: "); at != std::string::npos) {
            length = std::strtoull(head.c_str() + at + 18, nullptr, 10);
        }
        pos = head_end + 4;
        if (status != 100 && !(head_request && replies.statuses.size() == 1)) {
            pos += length;
        }
    }
    return replies;
}

// Sends the bytes on a fresh connection, ends the sending side, and reads until the server
// closes, for at most `limit`.
Replies exchange(unsigned short port, const std::string& bytes, std::chrono::milliseconds limit) {
    Replies replies;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        replies.fault = "cannot connect";
        return replies;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t sent = 0;
    std::string received;
    bool writing = true;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(fd);
            replies.fault = "no end of the connection in time";
            return replies;
        }
        if (writing && sent == bytes.size()) {
            ::shutdown(fd, SHUT_WR);
            writing = false;
        }
        pollfd watched{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        ::poll(&watched, 1, static_cast<int>(left.count()));
        if (watched.revents & POLLIN || watched.revents & (POLLHUP | POLLERR)) {
            char chunk[16384];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;  // closed, or reset after an answer that ended the connection
            }
            received.append(chunk, static_cast<std::size_t>(n));
        } else if (writing && watched.revents & POLLOUT) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                writing = false;  // the server stopped reading; its answer may follow
            } else {
                sent += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(fd);
    return parse_replies(received, bytes.starts_with("HEAD "));
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes.substr(0, 400)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
    }
    return bytes.size() > 400 ? out + "... (" + std::to_string(bytes.size()) + " bytes)" : out;
}

TEST(BrowserServerMutation, MutatedRequestsGetOnlyTheEndpointsStatusesAndHealthStillAnswers) {
    const std::uint64_t seed = env_number("VADM_MUTATION_SEED", 20261215);
    const std::uint64_t first = env_number("VADM_MUTATION_FIRST", 0);
    const std::uint64_t cases = env_number("VADM_MUTATION_CASES", 20000);
    RecordProperty("seed", std::to_string(seed));

    rt::Runtime runtime(4);
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    // A short request time-out: a case whose length promises more than it sends ends soon.
    test::TestEndpoint endpoint(runtime, std::move(sender), 2s);
    const unsigned short port = endpoint.port().value();

    // The handlers' statuses, the framework's rejections (415, 413, 400, 422), paths and
    // methods outside the routes (404, 405), a header beyond the limit (431), the interim 100
    // for Expect: 100-continue, and the preflight's 200. No 500: the manager's end stays open.
    const std::set<unsigned> allowed = {100, 200, 400, 404, 405, 413, 415, 422, 431};

    std::atomic<std::uint64_t> next{first};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::set<unsigned> seen;
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        while (draining) {
            while (receiver.try_recv()) {
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&] {
            for (std::uint64_t i = next++; i < cases; i = next++) {
                const std::string bytes = make_case(seed, i);
                const Replies replies = exchange(port, bytes, 8000ms);
                std::lock_guard lock(mutex);
                seen.insert(replies.statuses.begin(), replies.statuses.end());
                std::string fault = replies.fault;
                for (const unsigned status : replies.statuses) {
                    if (!allowed.contains(status)) {
                        fault += "status " + std::to_string(status) + " ";
                    }
                }
                if (!fault.empty() && failures.size() < 10) {
                    failures.push_back("seed " + std::to_string(seed) + " case " +
                                       std::to_string(i) + ": " + fault +
                                       "\n  sent: " + printable(bytes));
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    draining = false;
    drain.join();

    for (const auto& failure : failures) {
        ADD_FAILURE() << failure;
    }
    // The mutations reach every kind of answer, not only one rejection (a replay of a few
    // cases need not).
    if (cases >= first + 10000) {
        for (const unsigned status : {200u, 400u, 404u, 405u, 413u, 415u, 422u}) {
            EXPECT_TRUE(seen.contains(status)) << "no case was answered " << status;
        }
    }
    const auto health =
        test::fetch(runtime, port, test::make_request(test::http::verb::get, "/health"));
    EXPECT_EQ(health.result_int(), 200u);
    EXPECT_EQ(endpoint.lines().errors(), "");
}

}  // namespace
}  // namespace vadm
