#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vadm::url {

namespace detail {

// The parts of a parsed URL, as the parser leaves them.
struct UrlParts {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised; empty for "file:///x", none for "data:x"
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;  // set instead of path for "mailto:x" and the like
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

}  // namespace detail

// A URL parsed as browsers parse it. The getters return what a browser's URL object returns
// for the property of the same name; every part comes out percent-encoded as the parser left
// it and nothing is decoded.
class Url {
  public:
    [[nodiscard]] std::string href() const;
    // The serialisation a request's URL takes: href without "#" and the fragment.
    [[nodiscard]] std::string href_without_fragment() const;
    [[nodiscard]] std::string origin() const;
    [[nodiscard]] std::string protocol() const;  // "https:"
    [[nodiscard]] const std::string& username() const { return parts_.username; }
    [[nodiscard]] const std::string& password() const { return parts_.password; }
    [[nodiscard]] std::string host() const;      // hostname and ":port" when there is a port
    [[nodiscard]] std::string hostname() const;  // "" when the URL has no host
    [[nodiscard]] std::string port() const;      // "" for none or the scheme's default
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;  // "?q" or ""
    [[nodiscard]] std::string hash() const;    // "#f" or ""

    [[nodiscard]] const std::string& scheme() const { return parts_.scheme; }
    // The path's segments, still percent-encoded; empty for an opaque path ("mailto:x").
    [[nodiscard]] std::span<const std::string> path_segments() const { return parts_.path; }
    [[nodiscard]] bool has_opaque_path() const { return parts_.opaque_path.has_value(); }

    friend bool operator==(const Url&, const Url&) = default;

  private:
    explicit Url(detail::UrlParts parts) : parts_(std::move(parts)) {}
    friend Result<Url> parse(std::string_view input);
    friend Result<Url> parse(std::string_view input, const Url& base);

    detail::UrlParts parts_;
};

// Parses an absolute URL (UTF-8 text). There is no base URL, so a relative reference fails
// with "relative URL without a base"; other failures say which part is wrong ("invalid host",
// "invalid port", ...).
[[nodiscard]] Result<Url> parse(std::string_view input);
// Parses `input` as a reference relative to `base` ("../x", "?q", "//host/p"); an absolute
// URL ignores the base, except that "http:x" against an http base is relative to it.
[[nodiscard]] Result<Url> parse(std::string_view input, const Url& base);

// Converts a domain (UTF-8) to its ASCII form with UTS #46 processing as browsers do: Bidi and
// joiner checks on, non-transitional mapping, no hyphen checks; be_strict adds the STD3 ASCII
// rules and the DNS length limits. An ASCII domain is only lower-cased when not strict.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// The scheme's default port, or none; special schemes are the ones with a default port or file.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

}  // namespace vadm::url
