/*
 * Runs the update check off the async runtime: fetching the manifest and ranking its version run
 * as one blocking call on rt::run_blocking, whose result the task awaits and returns.
 * check_manifest_body also works alone on a body already fetched.
 */
#include "update_checker/update_check.hpp"

#include <utility>

#include "runtime/blocking.hpp"
#include "update_checker/manifest_request.hpp"
#include "update_checker/version.hpp"

#ifndef VADM_UPDATE_HOST
#error "VADM_UPDATE_HOST must name the update server's host"
#endif

namespace vadm::update_checker {
namespace {

Result<UpdateCheckResult> check_blocking(const std::string& base_url,
                                         const UpdateCheckOptions& options) {
    // base_url has no trailing slash and kManifestPath starts with one, so the two join with a
    // single slash.
    auto body = fetch_manifest_body(base_url + std::string(kManifestPath), options.ca_file);
    if (!body) {
        return std::move(body).error();
    }
    return check_manifest_body(body.value());
}

// The blocking pool hands back only values that can be made empty.
using Outcome = std::optional<Result<UpdateCheckResult>>;

// Holds its own copies of the URL and the options, so the blocking work refers to nothing in the
// coroutine's frame.
struct BlockingCheck {
    std::string base_url;
    UpdateCheckOptions options;
    Outcome operator()() const { return check_blocking(base_url, options); }
};

}  // namespace

Result<UpdateCheckResult> check_manifest_body(std::string_view body) {
    auto manifest = read_update_manifest(body);
    if (!manifest) {
        return std::move(manifest).error().context(std::string(kParseFailed));
    }
    // A version error, of the current or of the latest text, is returned as it is, its "Invalid
    // version:" sentence outermost rather than the parse one.
    const auto current = parse_version(kCurrentVersion);
    if (!current) {
        return current.error();
    }
    const auto latest = parse_version(manifest->latest_version);
    if (!latest) {
        return latest.error();
    }
    UpdateCheckResult result;
    result.current_version = std::string(kCurrentVersion);
    result.latest_version = manifest->latest_version;
    // A leading "v" is dropped only for ranking: "v0.2.0" ranks above 0.1.0, so update_available
    // is true while latest_version keeps "v0.2.0".
    result.update_available = latest.value() > current.value();
    result.manifest = std::move(manifest).value();
    return result;
}

std::string update_server_base_url() {
    return std::string("https://") + VADM_UPDATE_HOST;
}

rt::Task<Result<UpdateCheckResult>> run_update_check_at(std::string base_url,
                                                        UpdateCheckOptions options) {
    BlockingCheck work{std::move(base_url), std::move(options)};
    // Made in a statement of its own and awaited by name, as the await rule of Task requires.
    auto check = rt::run_blocking(std::move(work));
    Outcome outcome = co_await std::move(check);
    co_return std::move(*outcome);
}

rt::Task<Result<UpdateCheckResult>> run_update_check() {
    return run_update_check_at(update_server_base_url(), {});
}

}  // namespace vadm::update_checker
