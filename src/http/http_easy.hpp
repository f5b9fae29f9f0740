#pragma once

#include <curl/curl.h>

#include "common/result.hpp"
#include "http/http_client.hpp"

namespace vadm::http::detail {

// Applies what every request of a client shares: protocol version, allowed protocols,
// connect time-out, certificates, no proxy, buffer size. The client is built only when these
// all take, so a request never meets an option curl refuses.
[[nodiscard]] Result<void> apply_client_options(CURL* easy, const ClientOptions& options);

// The request's header fields as curl takes them: the client's defaults for every name the
// request does not carry, a field with an empty value written so that curl sends it empty.
[[nodiscard]] curl_slist* build_header_list(const HeaderMap& headers, const ClientOptions& options);

// curl's own message for a failed transfer: its detailed text when it wrote one, else the
// text of the code.
[[nodiscard]] Error curl_error(CURLcode code, const char* error_buffer);

}  // namespace vadm::http::detail
