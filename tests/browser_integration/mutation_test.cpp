// Mutated requests against the real endpoint over TCP: valid requests of every route, their
// bytes, lengths, headers and JSON changed at random from one seed, some grown long with
// valid values the endpoint skips, and some sent slowly, in pieces with pauses, by clients
// of their own that together fill the endpoint's places. Whatever arrives, the endpoint
// answers only with the statuses it is made to give, or closes the connection without an
// answer, and it still answers /health at the end.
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
#include <functional>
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

// A long value of valid JSON that no field of the request holds: many small values, one
// long text, many keys, or values nested deep.
json bulk_value(Rng& rng) {
    switch (below(rng, 4)) {
        case 0:
            return json::array_t(below(rng, 900000) + 1, json(0));
        case 1:
            return std::string(below(rng, 1500000) + 1, 'b');
        case 2: {
            json keys = json::object();
            for (std::size_t i = below(rng, 100000) + 1; i > 0; --i) {
                keys["k" + std::to_string(i)] = i;
            }
            return keys;
        }
        default: {
            json nested = json::array_t(below(rng, 100000) + 1, json(nullptr));
            for (std::size_t i = below(rng, 60); i > 0; --i) {
                nested = json::array({nested});
            }
            return nested;
        }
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

// One case, from the seed and the case number alone: its bytes, and for a case sent slowly
// the pauses, each after the byte count it follows.
struct Case {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> pauses;
};

Rng case_rng(std::uint64_t seed, std::uint64_t index) {
    return Rng(seed * 1000003u + index);
}

// Whether the case is sent slowly; the first draw of the case's numbers.
bool sent_slowly(Rng& rng) {
    return chance(rng, 0.004);
}

bool is_slow_case(std::uint64_t seed, std::uint64_t index) {
    Rng rng = case_rng(seed, index);
    return sent_slowly(rng);
}

// Pauses at random places of the bytes, head and body alike: some cases end well within the
// endpoint's deadline, others long after it.
std::vector<std::pair<std::size_t, std::chrono::milliseconds>> slow_pauses(Rng& rng,
                                                                           std::size_t length) {
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> pauses;
    for (std::size_t i = below(rng, 6) + 1; i > 0; --i) {
        pauses.emplace_back(below(rng, length + 1),
                            std::chrono::milliseconds(50 + below(rng, 750)));
    }
    std::sort(pauses.begin(), pauses.end());
    return pauses;
}

Case make_case(std::uint64_t seed, std::uint64_t index) {
    Rng rng = case_rng(seed, index);
    const bool slow = sent_slowly(rng);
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
    if (draft.body && draft.body->is_object() && chance(rng, 0.01)) {
        (*draft.body)["bulk"] = bulk_value(rng);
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
    Case made{std::move(bytes), {}};
    if (slow) {
        made.pauses = slow_pauses(rng, made.bytes.size());
    }
    return made;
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
        // An answer to HEAD, of the first request or of a pipelined one, ends with its header:
        // the next answer follows at once (no body of the endpoint's starts that way).
        const bool header_only =
            (head_request && replies.statuses.size() == 1) || data.compare(pos, 7, "HTTP/1.") == 0;
        if (status != 100 && !header_only) {
            pos += length;
        }
    }
    return replies;
}

// Sends the bytes on a fresh connection, pausing where the case says, ends the sending side,
// and reads until the server closes, for at most `limit`.
Replies exchange(unsigned short port, const Case& sent_case, std::chrono::milliseconds limit) {
    const std::string& bytes = sent_case.bytes;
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
    std::size_t next_pause = 0;
    auto resume_at = std::chrono::steady_clock::now();
    std::string received;
    bool writing = true;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0) {
            ::close(fd);
            replies.fault = "no end of the connection in time";
            return replies;
        }
        // Up to the next pause, then nothing until it has passed.
        std::size_t send_up_to = bytes.size();
        if (next_pause < sent_case.pauses.size()) {
            const auto& [offset, pause] = sent_case.pauses[next_pause];
            if (sent >= offset && now >= resume_at) {
                resume_at = now + pause;
                ++next_pause;
                continue;
            }
            send_up_to = std::max(sent, offset);
        }
        const bool paused = now < resume_at;
        if (writing && !paused && sent == bytes.size()) {
            ::shutdown(fd, SHUT_WR);
            writing = false;
        }
        const bool may_send = writing && !paused && sent < send_up_to;
        auto wait = left;
        if (writing && paused) {
            wait = std::min(wait,
                            std::chrono::duration_cast<std::chrono::milliseconds>(resume_at - now) +
                                std::chrono::milliseconds(1));
        }
        pollfd watched{fd, static_cast<short>(POLLIN | (may_send ? POLLOUT : 0)), 0};
        ::poll(&watched, 1, static_cast<int>(wait.count()));
        if (watched.revents & POLLIN || watched.revents & (POLLHUP | POLLERR)) {
            char chunk[16384];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;  // closed, or reset after an answer that ended the connection
            }
            received.append(chunk, static_cast<std::size_t>(n));
        } else if (may_send && watched.revents & POLLOUT) {
            const ssize_t n = ::send(fd, bytes.data() + sent, send_up_to - sent, MSG_NOSIGNAL);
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
    // Few places, so that the slow senders fill them and the endpoint makes room all along.
    test::TestEndpoint endpoint(runtime, std::move(sender), 2s, 0, ConnectionLimits{32, 22, 600ms});
    const unsigned short port = endpoint.port().value();

    // The handlers' statuses, the framework's rejections (415, 413, 400, 422), paths and
    // methods outside the routes (404, 405), a header beyond the limit (431), the interim 100
    // for Expect: 100-continue, and the preflight's 200. No 500: the manager's end stays open.
    const std::set<unsigned> allowed = {100, 200, 400, 404, 405, 413, 415, 422, 431};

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
    // Each group of clients takes the cases of its kind from a counter of its own.
    const auto client = [&](std::atomic<std::uint64_t>& next, bool slow) {
        for (std::uint64_t i = next++; i < cases; i = next++) {
            if (is_slow_case(seed, i) != slow) {
                continue;
            }
            const Case sent = make_case(seed, i);
            const Replies replies = exchange(port, sent, 10000ms);
            std::lock_guard lock(mutex);
            seen.insert(replies.statuses.begin(), replies.statuses.end());
            std::string fault = replies.fault;
            for (const unsigned status : replies.statuses) {
                if (!allowed.contains(status)) {
                    fault += "status " + std::to_string(status) + " ";
                }
            }
            if (!fault.empty() && failures.size() < 10) {
                failures.push_back("seed " + std::to_string(seed) + " case " + std::to_string(i) +
                                   (slow ? " (sent slowly)" : "") + ": " + fault +
                                   "\n  sent: " + printable(sent.bytes));
            }
        }
    };
    std::atomic<std::uint64_t> next_fast{first};
    std::atomic<std::uint64_t> next_slow{first};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back(client, std::ref(next_fast), false);
    }
    for (int c = 0; c < 20; ++c) {
        clients.emplace_back(client, std::ref(next_slow), true);
    }
    for (auto& running : clients) {
        running.join();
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
