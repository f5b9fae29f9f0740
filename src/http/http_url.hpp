#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"

namespace vadm::http::detail {

// The URL a request goes to: `url` parsed by the URL standard's rules and serialised without
// its fragment, which never goes on the wire; so "a b" goes out as "a%20b", a backslash in a
// special URL's path as a slash, tabs and newlines not at all. A text the parser rejects
// cannot be sent.
[[nodiscard]] Result<std::string> request_url(const std::string& url);

// The origin of a request URL ("http://host:8080"; the default port left out), or nothing
// when it has none.
[[nodiscard]] std::optional<std::string> url_origin(const std::string& url);

// The request URL a redirect's Location leads to from the request URL `base`, resolved as the
// URL standard says. The Location is the server's bytes: bytes beyond ASCII are taken as they
// came, percent-encoded, whether or not they are UTF-8.
[[nodiscard]] Result<std::string> resolve_location(const std::string& base,
                                                   const std::string& location);

}  // namespace vadm::http::detail
