#include "http/http_url.hpp"

#include "common/utf8.hpp"
#include "url/url.hpp"

namespace vadm::http::detail {
namespace {

// Each byte beyond ASCII as "%XX". For UTF-8 this is what the parser writes for the code
// point anyway (in hosts too, which it decodes first); other bytes keep their value instead
// of becoming U+FFFD.
std::string escape_high_bytes(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out += {'%', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return out;
}

}  // namespace

Result<std::string> request_url(const std::string& url) {
    auto parsed = url::parse(url);
    if (!parsed) {
        const std::string reason = parsed.error().message();
        return std::move(parsed).error().context("The URL " + url + " cannot be used: " + reason);
    }
    return parsed->href_without_fragment();
}

std::optional<std::string> url_origin(const std::string& url) {
    auto parsed = url::parse(url);
    if (!parsed || parsed->origin() == "null") {
        return std::nullopt;
    }
    return parsed->origin();
}

Result<std::string> resolve_location(const std::string& base, const std::string& location) {
    auto parsed_base = url::parse(base);
    if (!parsed_base) {
        return std::move(parsed_base).error().context("The URL " + base + " cannot be parsed");
    }
    auto next = url::parse(escape_high_bytes(location), parsed_base.value());
    if (!next) {
        const std::string reason = next.error().message();
        return std::move(next).error().context("The redirect location " + to_valid_utf8(location) +
                                               " cannot be followed: " + reason);
    }
    return next->href_without_fragment();
}

}  // namespace vadm::http::detail
