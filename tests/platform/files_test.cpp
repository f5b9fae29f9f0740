/*
 * Exercises the platform helpers for checking UTF-8, reading whole text files, probing paths,
 * creating owner-only folders and files, and writing through a temporary file. Each test builds
 * its files in a fresh test::TempDir and checks the results through file modes read with mode_of
 * and through error messages, which are the system's error texts. The last test shows that
 * replace_through_temporary returns no value on success and, on failure, the step that failed
 * together with its cause.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/text_file.hpp"
#include "support/temp_dir.hpp"

namespace vadm::platform {
namespace {

namespace fs = std::filesystem;
using test::mode_of;

// Every good text must pass both checks: is_valid_utf8 accepts it and to_valid_utf8 returns it
// unchanged. The text with a NUL inside is built with an explicit length of 10 so the NUL and what
// follows it are kept.
TEST(Utf8Test, AcceptsWellFormedTextOnly) {
    const std::vector<std::string> good = {"",
                                           "plain",
                                           "\xC2\x80",
                                           "\xDF\xBF",
                                           "\xE0\xA0\x80",
                                           "\xED\x9F\xBF",
                                           "\xEE\x80\x80",
                                           "\xEF\xBF\xBF",
                                           "\xF0\x90\x80\x80",
                                           "\xF4\x8F\xBF\xBF",
                                           "Загрузки 下载 📥",
                                           std::string("nul\0inside", 10)};
    const std::vector<std::string> bad = {
        "\x80",              // a continuation byte alone
        "\xC0\xAF",          // overlong '/'
        "\xC1\xBF",          // overlong
        "\xE0\x80\xAF",      // overlong three-byte
        "\xF0\x80\x80\xAF",  // overlong four-byte
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",  // no such lead byte
        "\xFF",
        "\xC3",      // cut short at the end
        "\xE2\x82",  // cut short
        "a\xC3(b",   // a lead without its continuation
    };
    for (const auto& text : good) {
        EXPECT_TRUE(is_valid_utf8(text)) << testing::PrintToString(text);
        EXPECT_EQ(to_valid_utf8(text), text);
    }
    for (const auto& text : bad) {
        EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(text)));
    }
    // Each invalid byte or cut-short sequence becomes one U+FFFD (EF BF BD) while the valid
    // letters around it stay: the \xFF after a and the lone \xC3 at the end each give one
    // replacement.
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b\xC3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(TextFileTest, ReadsWholeFilesAndRefusesBrokenText) {
    test::TempDir dir;
    const std::string big(300000, 'z');
    test::write_file(dir / "big.txt", big);
    EXPECT_EQ(read_text_file(dir / "big.txt").value(), big);

    // A file ending in an invalid byte is refused as a whole, not repaired the way to_valid_utf8
    // would repair it.
    test::write_file(dir / "broken.txt", "ok\xFF");
    auto broken = read_text_file(dir / "broken.txt");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(), "The file is not valid UTF-8 text");

    auto missing = read_text_file(dir / "missing.txt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory");

    EXPECT_EQ(path_state(dir / "big.txt"), PathState::present);
    EXPECT_EQ(path_state(dir / "missing.txt"), PathState::absent);
    // A missing parent folder also counts as absent, not unknown.
    EXPECT_EQ(path_state(dir / "missing" / "deeper.txt"), PathState::absent);
    // A symlink to itself cannot be resolved, so path_state can tell neither present nor absent.
    fs::create_symlink(dir / "loop", dir / "loop");
    EXPECT_EQ(path_state(dir / "loop"), PathState::unknown);
}

TEST(PrivateFolderTest, CreatesEveryMissingFolderOwnerOnly) {
    test::TempDir dir;
    fs::create_directory(dir / "existing");
    fs::permissions(dir / "existing", fs::perms(0755));
    // Only the folders that were missing get mode 0700; the existing parent keeps its 0755.
    ASSERT_TRUE(create_private_folders(dir / "existing" / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir / "existing"), 0755u);  // left as it was
    EXPECT_EQ(mode_of(dir / "existing" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "existing" / "a" / "b"), 0700u);
    EXPECT_TRUE(create_private_folders(dir / "existing" / "a" / "b").ok());  // again: fine

    test::write_file(dir / "file", "");
    // A regular file inside the path and a regular file at the path itself both fail as not a
    // directory.
    auto through_file = create_private_folders(dir / "file" / "sub");
    ASSERT_FALSE(through_file.ok());
    EXPECT_EQ(through_file.error().message(), "Not a directory");
    auto is_file = create_private_folders(dir / "file");
    ASSERT_FALSE(is_file.ok());
    EXPECT_EQ(is_file.error().message(), "Not a directory");
}

TEST(PrivateFileTest, ReplacesTheFileWholeAndOwnerOnly) {
    test::TempDir dir;
    const fs::path target = dir / "store.json";
    // The old content is longer than the new, so reading back exactly "new" shows the file was
    // replaced whole rather than overwritten in place.
    test::write_file(target, "old content that is longer than the new one");
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(write_private_file(target, "new").ok());
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    // A single entry left in the folder means no temporary file remains after a success.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A target that cannot be replaced: the error, and no temporary file left behind.
    fs::create_directories(dir / "folder" / "inside");
    auto failed = write_private_file(dir / "folder", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Is a directory");
    // The two entries are store.json and folder, so the failed write removed its temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    auto no_folder = write_private_file(dir / "missing" / "x.json", "x");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().message(), "No such file or directory");
}

TEST(ReplaceThroughTemporaryTest, NamesTheStepThatFailed) {
    test::TempDir dir;
    const fs::path target = dir / "meta.json";
    const fs::path temporary = dir / "meta.json.tmp";
    // The stale temporary is longer than the new text, so a target holding exactly {} shows it was
    // truncated rather than overwritten in place.
    test::write_file(temporary, std::string(5000, 's'));  // stale, longer than the new text
    EXPECT_FALSE(replace_through_temporary(target, temporary, "{}").has_value());
    EXPECT_EQ(test::read_file(target), "{}");
    EXPECT_FALSE(fs::exists(temporary));

    // A folder at the temporary path makes creating the temporary fail.
    fs::create_directory(temporary);
    auto create = replace_through_temporary(target, temporary, "{1}");
    ASSERT_TRUE(create.has_value());
    EXPECT_EQ(create->step, WriteStep::create_temporary);
    fs::remove(temporary);

    // /dev/full accepts the open but fails writes with ENOSPC, and the link is followed, so the
    // failure comes at the write step.
    fs::create_symlink("/dev/full", temporary);
    auto write = replace_through_temporary(target, temporary, "{2}");
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(write->step, WriteStep::write);
    EXPECT_EQ(write->cause.message(), "No space left on device");
    fs::remove(temporary);

    fs::create_directories(dir / "busy" / "inside");
    // A non-empty folder as the target makes only the final rename fail. meta.json still holds {}
    // from the first call because neither later call reached the replace.
    auto replace = replace_through_temporary(dir / "busy", temporary, "{3}");
    ASSERT_TRUE(replace.has_value());
    EXPECT_EQ(replace->step, WriteStep::replace);
    EXPECT_TRUE(fs::exists(temporary));  // left for the next save to overwrite
    EXPECT_EQ(test::read_file(target), "{}");
}

}  // namespace
}  // namespace vadm::platform
