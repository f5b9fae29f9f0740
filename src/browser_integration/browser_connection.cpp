#include "browser_integration/browser_connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <tuple>
#include <utility>
#include <variant>

#include "browser_integration/browser_http.hpp"
#include "browser_integration/request_body.hpp"
#include "runtime/blocking.hpp"

namespace vadm {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// After a final answer that closes the connection, what the client still sends is read and
// dropped for a short while, so that closing with unread data does not reset the connection
// before the client has read the answer.
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = 2 * browser_body_limit;

// A body this short is read at once where it arrived: that takes well under a millisecond,
// and it is what every browser sends, so a hand-over never waits behind the long bodies that
// go to the endpoint's body reader in turn.
constexpr std::size_t read_at_once_limit = 64 * 1024;

// How much of a request the wait for its first byte takes in at most.
constexpr std::size_t first_read_size = 16 * 1024;

// What came of one request.
struct Exchange {
    HttpResponse response;
    bool header_only = false;  // HEAD: the answer's header without its body
    bool must_close = false;   // reading the request's body failed part way
};

// A fault in the request's own bytes, as opposed to the connection ending or timing out.
bool is_message_fault(const beast::error_code& ec) {
    return ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

bool expects_continue(const http::request<RequestBody>& request) {
    return beast::iequals(request[http::field::expect], "100-continue");
}

// A closing connection makes room for a new one like a quiet one does.
rt::Task<void> linger_and_close(beast::tcp_stream& stream, ConnectionSlot& slot) {
    slot.waiting();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(linger_time);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    while (drained < linger_bytes) {
        auto read = stream.async_read_some(asio::buffer(sink), use_tuple);
        auto [ec, n] = co_await std::move(read);
        if (ec) {
            break;
        }
        drained += n;
    }
    stream.socket().close(ignored);
}

// Reads the rest of the request into the parser, the deadline already set, telling the slot
// of each piece; the error of the read that failed, or none once the parser is done with
// what it reads (the head, or the whole request).
rt::Task<beast::error_code> read_pieces(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        http::request_parser<RequestBody>& parser,
                                        ConnectionSlot& slot, bool head_only) {
    while (head_only ? !parser.is_header_done() : !parser.is_done()) {
        auto read = http::async_read_some(stream, buffer, parser, use_tuple);
        auto [ec, n] = co_await std::move(read);
        if (ec) {
            co_return ec;
        }
        slot.received();
    }
    co_return beast::error_code{};
}

rt::Task<std::variant<BrowserDownloadRequest, Rejection>> read_request_body(
    std::string_view body, const ConnectionSettings& settings) {
    if (body.size() <= read_at_once_limit) {
        co_return extract_browser_request(body);
    }
    // A long body takes a while (some 30 ms for 2 MiB of small values): the endpoint's body
    // reader reads it, so that the runtime's workers go on serving the others.
    auto read_body = [body] { return extract_browser_request(body); };
    auto reading = rt::run_blocking_on(settings.body_reader, std::move(read_body));
    co_return co_await std::move(reading);
}

// Reads the body of a download request and answers it. Nothing when the connection broke
// while the body was being read: there is nobody left to answer.
rt::Task<std::optional<Exchange>> answer_download(beast::tcp_stream& stream,
                                                  beast::flat_buffer& buffer,
                                                  http::request_parser<RequestBody>& parser,
                                                  BrowserRoute route, const CommandSender& commands,
                                                  const ConnectionSettings& settings,
                                                  ConnectionSlot& slot) {
    const auto& request = parser.get();
    const unsigned version = request.version();
    if (!is_json_content_type(request[http::field::content_type])) {
        slot.busy();
        co_return Exchange{rejection_response(unsupported_media_type(), version)};
    }
    if (const auto length = parser.content_length(); length && *length > browser_body_limit) {
        slot.busy();
        co_return Exchange{rejection_response(body_too_large(), version)};
    }
    if (parser.is_done()) {
        slot.busy();  // the body came with the head
    } else {
        if (expects_continue(request) && version >= 11) {
            http::response<http::empty_body> go_on(http::status::continue_, version);
            auto write = http::async_write(stream, go_on, use_tuple);
            auto [ec, n] = co_await std::move(write);
            if (ec) {
                co_return std::nullopt;
            }
        }
        parser.body_limit(browser_body_limit);
        auto reading = read_pieces(stream, buffer, parser, slot, false);
        const beast::error_code ec = co_await std::move(reading);
        slot.busy();
        if (ec == http::error::body_limit) {
            co_return Exchange{rejection_response(body_too_large(), version), false, true};
        }
        if (ec && is_message_fault(ec)) {
            co_return Exchange{rejection_response(unreadable_body(ec.message()), version), false,
                               true};
        }
        if (ec) {
            co_return std::nullopt;
        }
    }
    auto reading = read_request_body(parser.get().body(), settings);
    auto extracted = co_await std::move(reading);
    if (auto* rejection = std::get_if<Rejection>(&extracted)) {
        co_return Exchange{rejection_response(*rejection, version), false, false};
    }
    // Each request works with its own sender.
    const CommandSender request_commands = commands;
    const auto& download = std::get<BrowserDownloadRequest>(extracted);
    const BrowserAnswer answer = route == BrowserRoute::queue_download
                                     ? queue_browser_download(request_commands, download)
                                     : prompt_browser_download(request_commands, download);
    co_return Exchange{reply_response(answer, version), false, false};
}

rt::Task<std::optional<Exchange>> answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         http::request_parser<RequestBody>& parser,
                                         const CommandSender& commands,
                                         const ConnectionSettings& settings, ConnectionSlot& slot) {
    const auto& request = parser.get();
    const unsigned version = request.version();
    const RouteLookup lookup = request.method() == http::verb::options
                                   ? RouteLookup{}
                                   : find_route(request.method(), request.target());
    const bool reads_body = request.method() != http::verb::options &&
                            lookup.kind == RouteLookup::Kind::found &&
                            lookup.route != BrowserRoute::health;
    if (!reads_body) {
        slot.busy();  // answered from the head alone
    }
    if (request.method() == http::verb::options) {
        co_return Exchange{preflight_response(version)};
    }
    switch (lookup.kind) {
        case RouteLookup::Kind::not_found:
            co_return Exchange{empty_response(http::status::not_found, version)};
        case RouteLookup::Kind::wrong_method: {
            Exchange exchange{empty_response(http::status::method_not_allowed, version)};
            exchange.response.set(http::field::allow, lookup.allow);
            co_return exchange;
        }
        case RouteLookup::Kind::found:
            break;
    }
    if (lookup.route == BrowserRoute::health) {
        co_return Exchange{reply_response(health(), version), request.method() == http::verb::head};
    }
    auto answering =
        answer_download(stream, buffer, parser, lookup.route, commands, settings, slot);
    co_return co_await std::move(answering);
}

// Writes the answer; false when the connection is to end after it.
rt::Task<bool> send(beast::tcp_stream& stream, Exchange& exchange, bool keep_alive,
                    const ConnectionSettings& settings) {
    exchange.response.keep_alive(keep_alive);
    http::response_serializer<http::string_body> serializer(exchange.response);
    stream.expires_after(settings.request_timeout);
    beast::error_code ec;
    if (exchange.header_only) {
        auto write = http::async_write_header(stream, serializer, use_tuple);
        std::tie(ec, std::ignore) = co_await std::move(write);
    } else {
        auto write = http::async_write(stream, serializer, use_tuple);
        std::tie(ec, std::ignore) = co_await std::move(write);
    }
    co_return !ec && keep_alive;
}

// Waits for the first byte of the next request, unless one is buffered already; false when
// the connection ended or stayed silent past `limit` instead.
rt::Task<bool> first_byte(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                          rt::Clock::duration limit) {
    if (buffer.size() > 0) {
        co_return true;
    }
    stream.expires_after(limit);
    auto read = stream.async_read_some(buffer.prepare(first_read_size), use_tuple);
    auto [ec, n] = co_await std::move(read);
    if (ec) {
        co_return false;
    }
    buffer.commit(n);
    co_return true;
}

rt::Task<void> serve_requests(beast::tcp_stream& stream, const CommandSender& commands,
                              const ConnectionSettings& settings, ConnectionSlot& slot) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<RequestBody> parser;
        // The body limit is applied once the route is known: a request that is turned away
        // for its Content-Type is turned away for that whatever its length.
        parser.body_limit(boost::none);
        slot.waiting();
        auto waiting = first_byte(stream, buffer, slot.idle_limit(settings.request_timeout));
        if (!co_await std::move(waiting)) {
            co_return;
        }
        slot.received();
        // From its first byte on, the request has this long to arrive whole, head and body:
        // a sender that trickles it in keeps its connection no longer than that.
        stream.expires_after(std::min(settings.request_deadline, settings.request_timeout));
        auto reading = read_pieces(stream, buffer, parser, slot, true);
        if (const beast::error_code ec = co_await std::move(reading)) {
            if (is_message_fault(ec)) {
                slot.busy();
                Exchange refusal{empty_response(ec == http::error::header_limit
                                                    ? http::status::request_header_fields_too_large
                                                    : http::status::bad_request,
                                                11)};
                auto answer = send(stream, refusal, false, settings);
                co_await std::move(answer);
                auto linger = linger_and_close(stream, slot);
                co_await std::move(linger);
            }
            co_return;
        }
        auto answering = answer(stream, buffer, parser, commands, settings, slot);
        auto exchange = co_await std::move(answering);
        if (!exchange) {
            co_return;
        }
        const bool keep_alive =
            parser.get().keep_alive() && parser.is_done() && !exchange->must_close;
        auto answer = send(stream, *exchange, keep_alive, settings);
        if (!co_await std::move(answer)) {
            auto linger = linger_and_close(stream, slot);
            co_await std::move(linger);
            co_return;
        }
    }
}

bool is_abort(const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
}

}  // namespace

rt::Task<void> serve_browser_connection(tcp::socket socket, CommandSender commands,
                                        ConnectionSettings settings, ConnectionSlot slot) {
    beast::tcp_stream stream(std::move(socket));
    try {
        auto serve = serve_requests(stream, commands, settings, slot);
        co_await std::move(serve);
    } catch (const boost::system::system_error& error) {
        if (is_abort(error)) {
            throw;
        }
        settings.write_error("Browser integration connection failed: " + std::string(error.what()) +
                             "\n");
    } catch (const std::exception& error) {
        settings.write_error("Browser integration connection failed: " + std::string(error.what()) +
                             "\n");
    }
}

}  // namespace vadm
