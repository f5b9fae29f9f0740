/*
 * Checks a Content-Type value as HTTP spells it (token "/" token, then optional parameters) and
 * accepts only application/json or an application subtype ending in +json. It also builds the
 * plain-text rejections for bodies that fail before any handler runs. extract_browser_request
 * reads the body through read_browser_download_request and turns its fault into 400 for malformed
 * JSON or 422 for JSON that does not fit.
 */
#include "browser_integration/json_extraction.hpp"

#include <optional>
#include <utility>

#include "common/text.hpp"

namespace vadm {
namespace {

constexpr std::string_view buffer_failure = "Failed to buffer the request body";

// The token characters of HTTP: letters, digits and the listed marks. Space, "/", ";", "=" and
// quotes are excluded, so they end a token.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a token at `pos`, moving past it; nothing when there is none.
std::optional<std::string_view> take_token(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && is_token_char(text[pos])) {
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return text.substr(start, pos - start);
}

void skip_spaces(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
}

// A quoted string with backslash escapes, moving past it.
bool take_quoted(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') {
        return false;
    }
    // A backslash skips the character after it, so an escaped quote does not end the string. With
    // no closing quote, pos is left at the end and false is returned.
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            ++pos;
        } else if (text[pos] == '"') {
            ++pos;
            return true;
        }
    }
    return false;
}

// `*( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )` up to the end of the value.
bool valid_parameters(std::string_view text, std::size_t pos) {
    for (;;) {
        skip_spaces(text, pos);
        if (pos == text.size()) {
            return true;
        }
        if (text[pos] != ';') {
            return false;
        }
        ++pos;
        skip_spaces(text, pos);
        // An empty parameter, as in ";;" or a trailing ";", is allowed.
        if (pos == text.size() || text[pos] == ';') {
            continue;
        }
        if (!take_token(text, pos) || pos == text.size() || text[pos] != '=') {
            return false;
        }
        ++pos;
        // When take_quoted fails at a quote it has moved pos to the end, so the token fallback
        // then fails as well.
        if (!take_quoted(text, pos) && !take_token(text, pos)) {
            return false;
        }
    }
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
    std::size_t pos = 0;
    // Spaces are allowed before the type and after the parameters, but not around "/".
    skip_spaces(value, pos);
    const auto type = take_token(value, pos);
    if (!type || pos == value.size() || value[pos] != '/') {
        return false;
    }
    ++pos;
    const auto subtype = take_token(value, pos);
    if (!subtype || !valid_parameters(value, pos)) {
        return false;
    }
    // "Application/LD+JSON" gives "application" and "ld+json", which is accepted. "text/json" and
    // "application/jsonx" are refused.
    const std::string lower_subtype = ascii_lower(*subtype);
    return ascii_lower(*type) == "application" &&
           (lower_subtype == "json" || ends_with(lower_subtype, "+json"));
}

Rejection unsupported_media_type() {
    return {415, "Expected request with `Content-Type: application/json`"};
}

Rejection body_too_large() {
    return {413, std::string(buffer_failure) + ": length limit exceeded"};
}

Rejection unreadable_body(std::string_view reason) {
    return {400, std::string(buffer_failure) + ": " + std::string(reason)};
}

std::variant<BrowserDownloadRequest, Rejection> extract_browser_request(std::string_view body) {
    auto read = read_browser_download_request(body);
    if (auto* fault = std::get_if<BrowserRequestFault>(&read)) {
        const std::string_view sentence = fault->malformed_json
                                              ? "Failed to parse the request body as JSON"
                                              : "Failed to deserialize the JSON body into the "
                                                "target type";
        // 400 for text that is not one well-formed JSON value, 422 for a value of the wrong shape.
        return Rejection{fault->malformed_json ? 400u : 422u,
                         std::string(sentence) + ": " + fault->error.message()};
    }
    return std::move(std::get<BrowserDownloadRequest>(read));
}

}  // namespace vadm
