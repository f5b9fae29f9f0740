/*
 * Maps a request's method and target to one of the endpoint's three routes, and builds every
 * response the endpoint sends. find_route first reduces the target to a bare path with
 * request_path, then picks the route and checks the method. Each response builder adds the same
 * CORS headers and calls prepare_payload last, so the length fields match the final body.
 */
#include "browser_integration/browser_http.hpp"

#include <boost/beast/http/field.hpp>
#include <utility>

namespace vadm {
namespace {

// The JSON and text answers share this path: content type, body, then CORS headers, with
// prepare_payload last so the Content-Length it sets matches the body.
HttpResponse with_body(http::status status, unsigned version, std::string_view content_type,
                       std::string body) {
    HttpResponse response(status, version);
    response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    add_cors_headers(response);
    response.prepare_payload();
    return response;
}

}  // namespace

std::string_view request_path(std::string_view target) {
    if (const auto scheme = target.find("://");
        scheme != std::string_view::npos && target.substr(0, 1) != "/") {
        const auto path = target.find('/', scheme + 3);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    // Cutting at the first '?' or '#' turns "/download?x=1" into "/download"; a target with
    // neither stays whole.
    return target.substr(0, target.find_first_of("?#"));
}

RouteLookup find_route(http::verb method, std::string_view target) {
    const std::string_view path = request_path(target);
    // Paths match exactly, so "/health/" or "/Download" fall through to not_found.
    if (path == "/health") {
        if (method == http::verb::get || method == http::verb::head) {
            return {RouteLookup::Kind::found, BrowserRoute::health, {}};
        }
        return {RouteLookup::Kind::wrong_method, BrowserRoute::health, "GET,HEAD"};
    }
    const bool queue = path == "/download";
    if (queue || path == "/prompt-download") {
        const BrowserRoute route =
            queue ? BrowserRoute::queue_download : BrowserRoute::prompt_download;
        if (method == http::verb::post) {
            return {RouteLookup::Kind::found, route, {}};
        }
        return {RouteLookup::Kind::wrong_method, route, "POST"};
    }
    // A default RouteLookup has kind not_found.
    return {};
}

void add_cors_headers(HttpResponse& response) {
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::vary,
                 "origin, access-control-request-method, access-control-request-headers");
}

HttpResponse preflight_response(unsigned version) {
    HttpResponse response(http::status::ok, version);
    add_cors_headers(response);
    response.set(http::field::access_control_allow_methods, "*");
    response.set(http::field::access_control_allow_headers, "*");
    response.prepare_payload();
    return response;
}

HttpResponse reply_response(const BrowserAnswer& answer, unsigned version) {
    return with_body(static_cast<http::status>(answer.status), version, "application/json",
                     write_browser_reply(answer.reply));
}

HttpResponse rejection_response(const Rejection& rejection, unsigned version) {
    return with_body(static_cast<http::status>(rejection.status), version,
                     "text/plain; charset=utf-8", rejection.body);
}

HttpResponse empty_response(http::status status, unsigned version) {
    HttpResponse response(status, version);
    add_cors_headers(response);
    response.prepare_payload();
    return response;
}

}  // namespace vadm
