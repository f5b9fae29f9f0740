/*
 * Checks how Error::report lays out a message with zero, one and several causes, and that context
 * on a Result wraps only a failure.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

#include "common/result.hpp"

namespace vadm {
namespace {

TEST(ErrorTest, ReportLayoutFollowsTheNumberOfCauses) {
    EXPECT_EQ(Error("Could not find data directory").report(), "Could not find data directory");

    // With a single cause, the cause sits indented under "Caused by:" without a number.
    const Error one =
        Error("expected value at line 1 column 1").context("Failed to parse downloads store");
    EXPECT_EQ(one.report(),
              "Failed to parse downloads store\n\nCaused by:\n"
              "    expected value at line 1 column 1");

    // Each context becomes the new outer message; with two or more causes they are numbered from
    // 0, outermost first, and chain lists the message followed by the causes.
    const Error two = Error("No such file or directory")
                          .context("Failed to decode assets/vadm-tray.png")
                          .context("Failed to load tray icon");
    EXPECT_EQ(two.report(),
              "Failed to load tray icon\n\nCaused by:\n"
              "    0: Failed to decode assets/vadm-tray.png\n"
              "    1: No such file or directory");
    EXPECT_EQ(two.message(), "Failed to load tray icon");
    ASSERT_EQ(two.chain().size(), 3u);
    EXPECT_EQ(two.chain()[2], "No such file or directory");
}

TEST(ErrorTest, ContextOnAResultWrapsOnlyErrors) {
    Result<int> value = 7;
    // On success, context leaves the value as it was and the sentence is dropped.
    value = std::move(value).context("never shown");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 7);

    Result<int> failed = Error::from_errno(ENOENT);
    failed = std::move(failed).context("Failed to read config file: /x/config.toml");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Failed to read config file: /x/config.toml");
    // chain()[1] is the errno text the inner error was made from.
    EXPECT_EQ(failed.error().chain()[1], "No such file or directory");

    // A default-made Result<void> counts as success.
    Result<void> done;
    EXPECT_TRUE(done.ok());
    Result<void> bad = Error("cause");
    EXPECT_EQ(std::move(bad).context("outer").error().message(), "outer");
}

}  // namespace
}  // namespace vadm
