/*
 * Tests how config_home, data_folder and downloads_folder derive their paths from HOME,
 * XDG_CONFIG_HOME and the user-dirs.dirs file in the config home, each variable being set or
 * removed through ScopedEnv for its block.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vadm::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(FoldersTest, ConfigHomePrefersAnAbsoluteXdgConfigHome) {
    TempDir dir;
    {
        ScopedEnv home("HOME", "/home/ann");
        ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
        EXPECT_EQ(config_home(), dir.path());
        // data_folder is the config home with vastrel_download_manager appended.
        EXPECT_EQ(data_folder(), dir.path() / "vastrel_download_manager");
    }
    {
        ScopedEnv home("HOME", "/home/ann");
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
        // A relative XDG_CONFIG_HOME is ignored, and HOME/.config is used instead.
        EXPECT_EQ(config_home(), std::filesystem::path("/home/ann/.config"));
    }
    {
        ScopedEnv home("HOME", "not-absolute");
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        // With a relative HOME and no XDG_CONFIG_HOME there is no config home, and so no data
        // folder.
        EXPECT_EQ(config_home(), std::nullopt);
        EXPECT_EQ(data_folder(), std::nullopt);
    }
}

TEST(FoldersTest, DownloadsFolderReadsUserDirsWithHomeExpanded) {
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    ScopedEnv home("HOME", "/home/ann");

    // Without a user-dirs.dirs file the answer falls back to HOME/Downloads.
    EXPECT_EQ(downloads_folder(), std::filesystem::path("/home/ann/Downloads"));

    // Only XDG_DOWNLOAD_DIR is taken: $HOME is expanded and the backslash-escaped quotes inside
    // the value are unescaped.
    test::write_file(dir / "user-dirs.dirs",
                     "# written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/Fetched \\\"files\\\"\"\n");
    EXPECT_EQ(downloads_folder(), std::filesystem::path("/home/ann/Fetched \"files\""));

    test::write_file(dir / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
    EXPECT_EQ(downloads_folder(), std::filesystem::path("/srv/dl"));

    // A relative download folder is refused, so the answer falls back to HOME/Downloads.
    test::write_file(dir / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"relative\"\n");
    EXPECT_EQ(downloads_folder(), std::filesystem::path("/home/ann/Downloads"));
}

TEST(FoldersTest, DownloadsFolderNeedsHome) {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(downloads_folder(), std::nullopt);
}

}  // namespace
}  // namespace vadm::platform
