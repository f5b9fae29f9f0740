#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vadm::update_checker {

// A semantic version: three numbers, then the pre-release and build-metadata identifiers
// (either list may be empty), each identifier kept as its text.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // Precedence, with build metadata as the final tie-breaker, so that two versions rank
    // equal only when they are identical.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version&, const Version&) = default;
};

// Reads a version as the update server writes it: white space at both ends and any number of
// leading lower-case "v"s are dropped, and the rest must be a Semantic Versioning 2.0.0
// version. The error reads "Invalid version: " and the text as given, over the reason.
[[nodiscard]] Result<Version> parse_version(std::string_view text);

}  // namespace vadm::update_checker
