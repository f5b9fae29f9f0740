#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vadm::url::detail {

// Parses the host part of an authority and returns its serialisation: a lower-case ASCII
// domain, a dotted IPv4 address, a bracketed compressed IPv6 address, or (for schemes that are
// not special, is_opaque) the percent-encoded opaque host. An empty input is only valid opaque.
[[nodiscard]] Result<std::string> parse_host(std::u32string_view input, bool is_opaque);

[[nodiscard]] Result<std::uint32_t> parse_ipv4(std::string_view input);
[[nodiscard]] Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input);

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
// The address with the first longest run of two or more zero pieces written "::", no brackets.
[[nodiscard]] std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace vadm::url::detail
