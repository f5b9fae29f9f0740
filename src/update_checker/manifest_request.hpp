#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace vadm::update_checker {

inline constexpr std::string_view kBuildClientFailed = "Failed to build update checker HTTP client";
inline constexpr std::string_view kContactFailed = "Failed to contact update server";
inline constexpr std::string_view kServerError = "Update server returned an error";
inline constexpr std::string_view kParseFailed = "Failed to parse update manifest";

// At most this much manifest is taken in; a longer answer is no manifest.
inline constexpr std::size_t kManifestLimitBytes = 1024 * 1024;

// One blocking GET of `url` over https with the 12-second limit for the whole exchange.
// Gives the body of any answer whose status is not 400 to 599. An error's outermost
// sentence is one of the four above, by the step that failed.
[[nodiscard]] Result<std::string> fetch_manifest_body(
    const std::string& url, const std::optional<std::filesystem::path>& ca_file);

}  // namespace vadm::update_checker
