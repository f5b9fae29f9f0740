#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "runtime/task.hpp"
#include "update_checker/update_manifest.hpp"

namespace vadm::update_checker {

// The program's own version, which the latest one is ranked against.
inline constexpr std::string_view kCurrentVersion = "0.1.0";
// Sent as the User-Agent of the manifest request.
inline constexpr std::string_view kUpdateUserAgent = "VaDM/0.1.0";
// Where the manifest lies below the server's base URL.
inline constexpr std::string_view kManifestPath = "/vadm/update.json";

// What a successful check yields.
struct UpdateCheckResult {
    std::string current_version;
    // Exactly as the server wrote it: not trimmed, a leading "v" left in place.
    std::string latest_version;
    UpdateManifest manifest;
    bool update_available = false;
};

// How the check reaches its server besides the base URL.
struct UpdateCheckOptions {
    // Trust only this certificate authority (a PEM file) instead of the system's store.
    std::optional<std::filesystem::path> ca_file;
};

// The check's steps after the body has arrived: reads it as the manifest ("Failed to parse
// update manifest" over the reader's error) and ranks its latest version against the current
// one ("Invalid version: " and the text when it does not parse).
[[nodiscard]] Result<UpdateCheckResult> check_manifest_body(std::string_view body);

// "https://" followed by the update host the program was built with.
[[nodiscard]] std::string update_server_base_url();

// Asks the server at `base_url` (scheme, host, optional port and path prefix, without a
// trailing slash) for its manifest and ranks its latest version against the current one.
// Only https is spoken, on the first request and on redirects. The whole exchange has 12
// seconds. The error's outermost sentence says which step failed.
//
// The request is a single blocking transfer on the runtime's blocking pool, so the task
// must run on a runtime; an abort takes effect once the transfer has ended. Await it inside a
// task (or rt::spawn it): Result has no empty state, which co_spawn-based helpers need.
[[nodiscard]] rt::Task<Result<UpdateCheckResult>> run_update_check_at(std::string base_url,
                                                                      UpdateCheckOptions options);

// The check against the program's own update server.
[[nodiscard]] rt::Task<Result<UpdateCheckResult>> run_update_check();

}  // namespace vadm::update_checker
