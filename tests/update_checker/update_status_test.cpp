/*
 * Checks the status texts built from an update check. The latest version appears exactly as
 * received, without trimming; a result with no newer version yields a fixed sentence; and a
 * failure shows only its outermost context sentence after a fixed prefix.
 */
#include "update_checker/update_status.hpp"

#include <gtest/gtest.h>

namespace vadm::update_checker {
namespace {

// update_available is set directly rather than derived, so the tests show that the text follows
// this flag, not a comparison of the versions.
UpdateCheckResult finished(std::string latest, bool newer) {
    UpdateCheckResult result;
    result.current_version = "0.1.0";
    result.latest_version = latest;
    result.manifest.latest_version = std::move(latest);
    result.manifest.download_url = "https://example.invalid/vadm.msi";
    result.update_available = newer;
    return result;
}

TEST(UpdateStatusTest, NamesTheLatestVersionAsReceived) {
    // The arrow is U+2192 between two spaces.
    EXPECT_EQ(update_status_text(finished("v0.2.0 ", true)),
              "Update available: 0.1.0 \xE2\x86\x92 v0.2.0 ");
    // The two versions differ only in build metadata, yet the text still announces an update
    // because this function takes no decision of its own.
    EXPECT_EQ(update_available_text("0.1.0", "0.1.0+build.7"),
              "Update available: 0.1.0 \xE2\x86\x92 0.1.0+build.7");
}

TEST(UpdateStatusTest, SaysUpToDateWithoutANewerVersion) {
    EXPECT_EQ(update_status_text(finished(" v0.1.0 ", false)), "VaDM is up to date.");
    EXPECT_EQ(up_to_date_text(), "VaDM is up to date.");
}

TEST(UpdateStatusTest, ShowsOnlyTheOutermostSentenceOfAFailure) {
    // context wraps the inner error, and only the wrapping sentence reaches the status text.
    const Error error = Error("connection refused").context("Failed to contact update server");
    EXPECT_EQ(update_status_text(Result<UpdateCheckResult>(error)),
              "Could not check for updates: Failed to contact update server");
    EXPECT_EQ(update_error_text(Error("expected '.'").context("Invalid version: 0.2")),
              "Could not check for updates: Invalid version: 0.2");
}

}  // namespace
}  // namespace vadm::update_checker
