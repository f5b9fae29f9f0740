#pragma once

// Helpers of the HTTP client tests: a runtime, and coroutines that send and read whole bodies.
// The coroutines take their arguments by reference; the tests keep them alive while block_on
// waits.

#include <string>

#include "common/result.hpp"
#include "downloader/http_fallback.hpp"
#include "http/http_client.hpp"
#include "runtime/runtime.hpp"

namespace vadm::test {

// A whole reply as a test looks at it.
struct Fetched {
    long status = 0;
    std::string status_text;
    http::Protocol protocol = http::Protocol::Unknown;
    http::HeaderMap headers;
    std::string url;
    std::string body;
};

// Reads the body to its end.
inline rt::Task<Result<std::string>> read_body(http::Response& response) {
    std::string body;
    while (true) {
        auto read = response.next_chunk();
        auto chunk = co_await std::move(read);
        if (!chunk.ok()) {
            co_return std::move(chunk).error();
        }
        if (!chunk.value()) {
            co_return body;
        }
        body += *chunk.value();
    }
}

inline Fetched describe(const http::Response& response) {
    return Fetched{response.status(),  response.status_text(), response.protocol(),
                   response.headers(), response.url(),         {}};
}

// Sends and reads the whole reply; the send error or the body's read error otherwise.
inline rt::Task<Result<Fetched>> fetch(const http::HttpClient& client,
                                       const http::Request& request) {
    auto send = client.send(request);
    auto response = co_await std::move(send);
    if (!response.ok()) {
        co_return std::move(response).error();
    }
    Fetched fetched = describe(response.value());
    auto read_all = read_body(response.value());
    auto body = co_await std::move(read_all);
    if (!body.ok()) {
        co_return std::move(body).error();
    }
    fetched.body = std::move(body).value();
    co_return fetched;
}

inline http::Request get_request(std::string url) {
    http::Request request;
    request.url = std::move(url);
    return request;
}

inline http::HttpClient make_client(rt::Runtime& runtime, http::ClientOptions options = {}) {
    auto client = http::HttpClient::build(runtime.executor(), std::move(options));
    if (!client.ok()) {
        throw std::runtime_error(client.error().report());
    }
    return std::move(client).value();
}

inline http::ClientPair make_pair(rt::Runtime& runtime, http::ClientOptions options = {}) {
    auto pair = http::build_client_pair(runtime.executor(), std::move(options));
    if (!pair.ok()) {
        throw std::runtime_error(pair.error().report());
    }
    return std::move(pair).value();
}

}  // namespace vadm::test
