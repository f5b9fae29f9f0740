#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"

namespace vadm::http::detail {

// "scheme://host:port" of an absolute URL, letters lower-cased and the scheme's default
// port filled in; nothing when the URL does not parse.
[[nodiscard]] std::optional<std::string> url_origin(const std::string& url);

// The absolute URL a redirect's Location leads to from `base`.
[[nodiscard]] Result<std::string> resolve_location(const std::string& base,
                                                   const std::string& location);

}  // namespace vadm::http::detail
