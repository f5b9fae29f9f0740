/*
 * Blocking HTTP helpers for tests, each talking to a port on 127.0.0.1. A `LoopbackConnection`
 * owns one TCP stream and one read buffer. Each method runs a small coroutine to completion
 * through `block_on`, so calls happen one after another from the test thread. Every step first
 * resets the stream's timeout to 15 s. `fetch` opens a connection for a single exchange, and
 * `make_request` and `json_post` build the requests sent.
 */
#include "browser_integration/loopback_client.hpp"

#include <poll.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <stdexcept>
#include <utility>

namespace vadm::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

constexpr auto client_limit = std::chrono::seconds(15);

rt::Task<void> connect_to(beast::tcp_stream& stream, unsigned short port) {
    stream.expires_after(client_limit);
    auto connect = stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                        asio::use_awaitable);
    co_await std::move(connect);
}

rt::Task<void> write_request(beast::tcp_stream& stream, HttpRequest& request) {
    stream.expires_after(client_limit);
    auto write = http::async_write(stream, request, asio::use_awaitable);
    co_await std::move(write);
}

rt::Task<void> write_bytes(beast::tcp_stream& stream, std::string_view bytes) {
    stream.expires_after(client_limit);
    auto write =
        asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
    co_await std::move(write);
}

// `skip(head)` tells the parser that no body follows, as in a reply to HEAD. The body limit is
// raised to 16 MiB. Bytes read past this response stay in `buffer` for the next read.
rt::Task<HttpResponse> read_one(beast::tcp_stream& stream, beast::flat_buffer& buffer, bool head) {
    stream.expires_after(client_limit);
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    parser.body_limit(16 * 1024 * 1024);
    auto read = http::async_read(stream, buffer, parser, asio::use_awaitable);
    co_await std::move(read);
    co_return parser.release();
}

// Returns false at once if unread bytes are already buffered. Otherwise it reads once and returns
// true only on end of file or a reset; data, a timeout or any other error give false.
rt::Task<bool> wait_for_close(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                              std::chrono::milliseconds limit) {
    stream.expires_after(limit);
    std::array<char, 256> data{};
    if (buffer.size() > 0) {
        co_return false;
    }
    auto read = stream.async_read_some(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    co_return ec == asio::error::eof || ec == asio::error::connection_reset;
}

}  // namespace

HttpRequest make_request(http::verb method, std::string_view target, std::string body,
                         std::optional<std::string_view> content_type) {
    // 11 is Beast's encoding of HTTP/1.1.
    HttpRequest request(method, target, 11);
    request.set(http::field::host, "127.0.0.1");
    if (content_type) {
        request.set(http::field::content_type, *content_type);
    }
    request.body() = std::move(body);
    // A POST always gets a Content-Length, 0 when empty, while a bodiless GET gets none.
    if (method == http::verb::post || !request.body().empty()) {
        request.prepare_payload();
    }
    return request;
}

HttpRequest json_post(std::string_view target, std::string body) {
    return make_request(http::verb::post, target, std::move(body), "application/json");
}

LoopbackConnection::LoopbackConnection(rt::Runtime& runtime, unsigned short port)
    : runtime_(runtime), stream_(runtime.executor()) {
    // The connection is made in the constructor, so the object is usable from the start.
    runtime_.block_on(connect_to(stream_, port));
}

HttpResponse LoopbackConnection::exchange(HttpRequest request) {
    runtime_.block_on(write_request(stream_, request));
    return read_response();
}

void LoopbackConnection::write_raw(std::string_view bytes) {
    runtime_.block_on(write_bytes(stream_, bytes));
}

HttpResponse LoopbackConnection::read_response(bool head) {
    return runtime_.block_on(read_one(stream_, buffer_, head));
}

bool LoopbackConnection::closed_by_server(std::chrono::milliseconds limit) {
    return runtime_.block_on(wait_for_close(stream_, buffer_, limit));
}

// Non-blocking check: poll with a zero timeout returns 0 only when neither data nor a peer hangup
// (POLLRDHUP) is pending. Together with an empty buffer, true means nothing has come from the
// server yet.
bool LoopbackConnection::quiet_now() {
    pollfd watched{stream_.socket().native_handle(), POLLIN | POLLRDHUP, 0};
    return buffer_.size() == 0 && ::poll(&watched, 1, 0) == 0;
}

// The connection closes when `connection` goes out of scope after its one exchange.
HttpResponse fetch(rt::Runtime& runtime, unsigned short port, HttpRequest request) {
    LoopbackConnection connection(runtime, port);
    return connection.exchange(std::move(request));
}

}  // namespace vadm::test
