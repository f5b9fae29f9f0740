#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/request_headers.hpp"

namespace vadm::http {

// Header fields in the order they were added. Names compare without regard to ASCII letter
// case, as HTTP names do; a name may carry several values.
class HeaderMap {
  public:
    using Entry = std::pair<std::string, std::string>;

    void append(std::string name, std::string value);
    // Removes every value under `name`.
    void remove(std::string_view name);
    // Each name of `collection` replaces whatever values this map had under it, with the
    // collection's values after the names that stay; other names stay as they were. Takes
    // time linear in both.
    void replace(HeaderMap collection);

    [[nodiscard]] bool contains(std::string_view name) const;
    // The first value under `name`.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;

    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

    friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

  private:
    std::vector<Entry> entries_;
};

// A header name is a non-empty token (RFC 9110 tchar).
[[nodiscard]] bool is_valid_header_name(std::string_view name);
// A header value holds no control character but horizontal tab (so no CR, LF or NUL that
// could end the field or smuggle another one); other bytes, UTF-8 included, pass.
[[nodiscard]] bool is_valid_header_value(std::string_view value);

// The download's own headers as every request of the job carries them: names and values
// trimmed, pairs with an empty name or value dropped, and the names that would disturb the
// transfer (host, content-length, connection, range, accept-encoding, transfer-encoding) or
// carry proxy credentials (proxy-authorization), in any letter case, dropped. The order of the
// remaining pairs is kept.
[[nodiscard]] RequestHeaders filter_request_headers(const RequestHeaders& headers);

// Puts `headers` on `target` with replace-by-name semantics: the valid pairs form a
// collection (a repeated name keeps all its values); each name in it replaces whatever
// values `target` had under that name; other names of `target` stay. Pairs whose name or
// value is no valid HTTP header are skipped without a message. Takes time linear in both
// lists.
void apply_request_headers(HeaderMap& target, const RequestHeaders& headers);

}  // namespace vadm::http
