#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <string>
#include <string_view>

#include "browser_integration/browser_handlers.hpp"
#include "browser_integration/json_extraction.hpp"

namespace vadm {

namespace http = boost::beast::http;

using HttpResponse = http::response<http::string_body>;

// The endpoint's routes.
enum class BrowserRoute { health, queue_download, prompt_download };

// Where a request goes: a route, a known path asked with a method it does not take (405,
// with the methods it does take), or no such path (404).
struct RouteLookup {
    enum class Kind { found, wrong_method, not_found };
    Kind kind = Kind::not_found;
    BrowserRoute route = BrowserRoute::health;
    std::string_view allow;
};

// The path part of a request target, without its query; for an absolute target the path
// after the authority.
[[nodiscard]] std::string_view request_path(std::string_view target);

// GET (and HEAD) "/health", POST "/download" and POST "/prompt-download".
[[nodiscard]] RouteLookup find_route(http::verb method, std::string_view target);

// The headers of the CORS layer on every answer: any origin, and the Vary list.
void add_cors_headers(HttpResponse& response);

// The CORS layer's own answer to every OPTIONS request: 200, empty, any method and header.
[[nodiscard]] HttpResponse preflight_response(unsigned version);

// A handler's answer as "application/json".
[[nodiscard]] HttpResponse reply_response(const BrowserAnswer& answer, unsigned version);

// A rejection as "text/plain; charset=utf-8".
[[nodiscard]] HttpResponse rejection_response(const Rejection& rejection, unsigned version);

// A status with an empty body (404, 405 and faults of the request itself).
[[nodiscard]] HttpResponse empty_response(http::status status, unsigned version);

}  // namespace vadm
