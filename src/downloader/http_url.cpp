/*
 * Uses libcurl's URL API to reduce a URL to its lower-cased origin and to resolve a redirect's
 * Location against the URL it came from. Each call owns a fresh CURLU handle through a unique_ptr,
 * and every part read from the handle is copied and then freed with curl_free.
 */
#include "downloader/http_url.hpp"

#include <curl/curl.h>

#include <memory>

#include "common/text.hpp"
#include "platform/text_file.hpp"

namespace vadm::http::detail {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct PartDeleter {
    void operator()(char* part) const { curl_free(part); }
};

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags) {
    // A failed read or a null part gives nothing; otherwise the text is copied into a std::string
    // and curl's buffer is freed on return.
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, PartDeleter> owned(raw);
    return std::string(owned.get());
}

// Schemes curl does not serve still parse, so that a redirect to one fails at sending with
// curl's own "not supported" error.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

}  // namespace

std::optional<std::string> url_origin(const std::string& url) {
    UrlHandle handle(curl_url());
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), kParseFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = get_part(handle.get(), CURLUPART_SCHEME, 0);
    auto host = get_part(handle.get(), CURLUPART_HOST, 0);
    auto port = get_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) {
        return std::nullopt;
    }
    return ascii_lower(*scheme) + "://" + ascii_lower(*host) + ":" + port.value_or("");
}

Result<std::string> resolve_location(const std::string& base, const std::string& location) {
    UrlHandle handle(curl_url());
    if (!handle) {
        return Error("Out of memory while following a redirect");
    }
    if (curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), kParseFlags) != CURLUE_OK) {
        return Error("The URL " + base + " cannot be parsed");
    }
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), kParseFlags);
    // The location is the server's bytes, which need not be text.
    if (code != CURLUE_OK) {
        return Error("The redirect location " + platform::to_valid_utf8(location) +
                     " cannot be followed: " + curl_url_strerror(code));
    }
    auto resolved = get_part(handle.get(), CURLUPART_URL, 0);
    if (!resolved) {
        return Error("The redirect location " + platform::to_valid_utf8(location) +
                     " cannot be followed");
    }
    return std::move(*resolved);
}

}  // namespace vadm::http::detail
