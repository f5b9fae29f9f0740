#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace vadm::test {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// A request to the endpoint; a Content-Type header only when one is given.
HttpRequest make_request(http::verb method, std::string_view target, std::string body = {},
                         std::optional<std::string_view> content_type = std::nullopt);
HttpRequest json_post(std::string_view target, std::string body);

// One client connection to a loopback port, driven from the test's thread on a runtime. Every
// wait is bounded, so that a server that does not answer fails the test instead of hanging it.
class LoopbackConnection {
  public:
    LoopbackConnection(rt::Runtime& runtime, unsigned short port);

    // Writes the request and reads one answer (an interim 100 Continue counts as one).
    HttpResponse exchange(HttpRequest request);
    void write_raw(std::string_view bytes);
    // An answer to HEAD has no body, whatever its Content-Length says.
    HttpResponse read_response(bool head = false);
    // True when the server closes the connection (end of stream) within the limit, false when
    // data arrives instead or the limit passes.
    bool closed_by_server(std::chrono::milliseconds limit);
    // True while the server has neither closed the connection nor sent anything; looks
    // without waiting.
    bool quiet_now();

  private:
    rt::Runtime& runtime_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
};

// One request on a fresh connection.
HttpResponse fetch(rt::Runtime& runtime, unsigned short port, HttpRequest request);

}  // namespace vadm::test
