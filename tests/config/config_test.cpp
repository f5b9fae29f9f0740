/*
 * Tests loading, saving, normalising and serialising the settings file through a temporary home
 * that XDG_CONFIG_HOME and HOME point into. On first start, loading writes the defaults. A valid
 * file is kept as found while its values are clamped, and a file with a missing, mistyped or
 * repeated key, or one that is not TOML, is rewritten with the defaults. A file that is not UTF-8
 * fails to load and is left untouched. Saving normalises first and replaces the file owner-only,
 * leaving no temporary file; the async load and save are run to completion on the fixture's
 * runtime.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_file.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::ScopedEnv;
using test::TempDir;

// A user whose settings live in a fresh folder: XDG_CONFIG_HOME and HOME point into it, and
// the Downloads folder is HOME/Downloads.
class ConfigFileTest : public ::testing::Test {
  protected:
    fs::path config_home() const { return dir_ / "config"; }
    fs::path home() const { return dir_ / "home"; }
    // Every path derives from dir_, so each test gets its own config and data folders.
    fs::path data_folder() const { return config_home() / "vastrel_download_manager"; }
    fs::path file() const { return data_folder() / "config.toml"; }
    // The default download folder when no user-dirs file moves Downloads elsewhere.
    std::string download_dir() const { return (home() / "Downloads" / "VaDM").string(); }

    // The exact text a fresh or reset file must hold: seven keys in fixed order, with the folder
    // in double quotes.
    std::string default_text() const {
        return "default_connections = 8\n"
               "max_connections = 32\n"
               "chunk_size_mb = 4\n"
               "stall_timeout_secs = 20\n"
               "retry_count = 5\n"
               "retry_delay_secs = 2\n"
               "download_dir = \"" +
               download_dir() + "\"\n";
    }

    // Creates the data folder first, because tests write the file before any load has made the
    // folder.
    void write_config(const std::string& text) {
        fs::create_directories(data_folder());
        test::write_file(file(), text);
    }

    // Blocking on the runtime lets each test see the outcome of the async load or save directly.
    Result<Config> load() { return runtime_.block_on(load_config()); }
    Result<void> save(const Config& settings) { return runtime_.block_on(save_config(settings)); }

    // Declared before the ScopedEnv members, since members initialise in declaration order and
    // those call config_home() and home(), which read dir_.
    TempDir dir_;
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_home().string()};
    ScopedEnv home_{"HOME", home().string()};
    rt::Runtime runtime_{2};
};

TEST_F(ConfigFileTest, FirstStartWritesTheSevenDefaultLinesOwnerOnly) {
    auto loaded = load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().report();
    EXPECT_EQ(*loaded, default_config());
    EXPECT_EQ(loaded->download_dir, download_dir());
    EXPECT_EQ(test::read_file(file()), default_text());
    // Owner-only permissions: 0700 for the folder and 0600 for the file.
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
    // Nothing but the file itself is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(data_folder()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFileTest, DefaultsFollowTheDownloadsFolderOfUserDirs) {
    fs::create_directories(config_home());
    // The user-dirs file points Downloads at $HOME/Fetched, so the default must expand $HOME and
    // append the program folder.
    test::write_file(config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(default_download_dir(), (home() / "Fetched" / "VaDM").string());
    EXPECT_EQ(default_config().download_dir, (home() / "Fetched" / "VaDM").string());
}

TEST(DefaultDownloadDirTest, WithoutHomeTheWorkingFolderIsUsed) {
    // With HOME unset for this scope, the default folder falls back to the working folder.
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(default_download_dir(), (fs::current_path() / "VaDM").string());
}

struct LoadCase {
    const char* name;
    std::string text;  // the file as found
    bool replaced;     // the file is rewritten with the defaults
    Config expected;   // what load gives (download_dir "" means the default folder)
};

// Builds a Config from the six counts in the order of the file's keys (default and max
// connections, chunk size, stall timeout, retry count and retry delay) plus the folder.
Config counts(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e,
              std::uint64_t f, std::string dir = "") {
    return Config{a, b, c, d, e, f, std::move(dir)};
}

// A valid file of seven lines with some values replaced; std::nullopt leaves the key out.
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Each change replaces the value of its key in the base lines. Keys not in the base are ignored,
// so a change can only alter or drop a line, never add one.
std::string file_with(const Changes& changes = {}) {
    Changes lines = {
        {"default_connections", "6"},     {"max_connections", "12"}, {"chunk_size_mb", "2"},
        {"stall_timeout_secs", "30"},     {"retry_count", "3"},      {"retry_delay_secs", "4"},
        {"download_dir", "'/srv/files'"},
    };
    for (const auto& [key, value] : changes) {
        for (auto& line : lines) {
            if (line.first == key) {
                line.second = value;
            }
        }
    }
    std::string text;
    for (const auto& [key, value] : lines) {
        // A nullopt value leaves the whole line out.
        if (value) {
            text += key + " = " + *value + "\n";
        }
    }
    return text;
}

TEST_F(ConfigFileTest, LoadingParsesNormalisesOrResetsToDefaults) {
    const Config defaults = counts(8, 32, 4, 20, 5, 2);
    const Config six = counts(6, 12, 2, 30, 3, 4, "/srv/files");
    // Worked values: zero connections are raised to 1, and a max below the default is raised to it
    // (16 and 4 give 16 and 16). A stall timeout below 3 becomes 3, and zero chunk size, retries
    // or delay become 1. A blank folder becomes the default, while spaces around a real folder are
    // kept. A type error, missing or repeated key, keys only under a table, or text that is not
    // TOML makes load rewrite the defaults.
    const std::vector<LoadCase> cases = {
        {"as written", file_with(), false, six},
        {"keys in another order and an extra key and table",
         "download_dir = \"/srv/files\"\nretry_delay_secs = 4\nretry_count = 3\n"
         "stall_timeout_secs = 30\nchunk_size_mb = 2\nmax_connections = 12\n"
         "default_connections = 6\ntheme = \"dark\"\n[window]\nwidth = 3\n",
         false, six},
        {"byte-order mark", "\xEF\xBB\xBF" + file_with(), false, six},
        {"hexadecimal integer", file_with({{"retry_count", "0x10"}}), false,
         counts(6, 12, 2, 30, 16, 4, "/srv/files")},
        {"zero connections", file_with({{"default_connections", "0"}, {"max_connections", "0"}}),
         false, counts(1, 1, 2, 30, 3, 4, "/srv/files")},
        {"max below default", file_with({{"default_connections", "16"}, {"max_connections", "4"}}),
         false, counts(16, 16, 2, 30, 3, 4, "/srv/files")},
        {"stall 2", file_with({{"stall_timeout_secs", "2"}}), false,
         counts(6, 12, 2, 3, 3, 4, "/srv/files")},
        {"stall 3", file_with({{"stall_timeout_secs", "3"}}), false,
         counts(6, 12, 2, 3, 3, 4, "/srv/files")},
        {"stall 0 and zero counts",
         file_with({{"chunk_size_mb", "0"},
                    {"stall_timeout_secs", "0"},
                    {"retry_count", "0"},
                    {"retry_delay_secs", "0"}}),
         false, counts(6, 12, 1, 3, 1, 1, "/srv/files")},
        {"blank folder", file_with({{"download_dir", "\"  \\t \""}}), false,
         counts(6, 12, 2, 30, 3, 4)},
        {"folder with leading spaces", file_with({{"download_dir", "\"  /x \""}}), false,
         counts(6, 12, 2, 30, 3, 4, "  /x ")},
        {"missing retry_delay_secs", file_with({{"retry_delay_secs", std::nullopt}}), true,
         defaults},
        {"missing download_dir", file_with({{"download_dir", std::nullopt}}), true, defaults},
        {"negative retry_count", file_with({{"retry_count", "-1"}}), true, defaults},
        {"float retry_count", file_with({{"retry_count", "2.5"}}), true, defaults},
        {"quoted chunk size", file_with({{"chunk_size_mb", "\"4\""}}), true, defaults},
        {"folder as a number", file_with({{"download_dir", "5"}}), true, defaults},
        {"key given twice", file_with() + "retry_count = 3\n", true, defaults},
        {"keys only inside a table", "[settings]\n" + file_with(), true, defaults},
        {"not TOML", "default_connections = = 8\n", true, defaults},
        {"empty file", "", true, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file, so a rewrite by one case cannot carry into the
        // next.
        write_config(c.text);
        auto loaded = load();
        ASSERT_TRUE(loaded.ok()) << loaded.error().report();
        Config expected = c.expected;
        // An empty expected folder stands for the default, filled in here because it depends on
        // the temporary home.
        if (expected.download_dir.empty()) {
            expected.download_dir = download_dir();
        }
        EXPECT_EQ(*loaded, expected);
        // Clamped values are returned, but the file keeps its text; only refused files are
        // rewritten.
        EXPECT_EQ(test::read_file(file()), c.replaced ? default_text() : c.text);
    }
}

TEST_F(ConfigFileTest, AFileThatIsNotUtf8IsAReadFailureAndStaysAsItIs) {
    // The lone byte inside the folder string makes the file invalid UTF-8.
    write_config(file_with({{"download_dir", "\"/srv/\xFF\""}}));
    auto loaded = load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "Failed to read config file: " + file().string());
    // The file is not reset to the defaults, so the user's text survives the failed load.
    EXPECT_NE(test::read_file(file()), default_text());
}

TEST_F(ConfigFileTest, SavingNormalisesAndReplacesTheFileOwnerOnly) {
    write_config(default_text());
    // Starts from a wider mode to show that saving narrows it back to 0600.
    fs::permissions(file(), fs::perms(0644));
    // Counts below the limits and a folder with backslashes: saving writes the normalised counts
    // and single-quotes the folder so that no escapes are needed.
    Config settings = counts(0, 0, 7, 1, 9, 0, "D:\\Downloads\\VaDM");
    ASSERT_TRUE(save(settings).ok());
    EXPECT_EQ(test::read_file(file()),
              "default_connections = 1\n"
              "max_connections = 1\n"
              "chunk_size_mb = 7\n"
              "stall_timeout_secs = 3\n"
              "retry_count = 9\n"
              "retry_delay_secs = 1\n"
              "download_dir = 'D:\\Downloads\\VaDM'\n");
    EXPECT_EQ(mode_of(file()), 0600u);
    auto loaded = load();
    ASSERT_TRUE(loaded.ok());
    // Reading the file back gives exactly the normalised settings, so save and load agree.
    EXPECT_EQ(*loaded, normalize_config(settings));
}

TEST_F(ConfigFileTest, WithoutAConfigHomeNothingCanBeFound) {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    // With no XDG_CONFIG_HOME and a relative HOME, no config folder can be located, and the path
    // lookup, load and save all fail with the same one message.
    ScopedEnv home("HOME", "relative");
    EXPECT_EQ(config_file_path().error().message(), "Could not find config directory");
    auto loaded = load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "Could not find config directory");
    auto saved = save(default_config());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), "Could not find config directory");
}

TEST_F(ConfigFileTest, WriteFailuresCarryTheirTexts) {
    // A data folder that is a plain file: the folder error alone, without context.
    fs::create_directories(config_home());
    // A plain file where the data folder should be makes creating the folder fail.
    test::write_file(data_folder(), "");
    auto made = save(default_config());
    ASSERT_FALSE(made.ok());
    // One sentence only: the OS error is passed on without a context sentence above it.
    EXPECT_EQ(made.error().chain().size(), 1u);
    EXPECT_EQ(made.error().message(), "Not a directory");
    auto loaded = load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "Not a directory");

    // A folder in place of the file: the write fails with its context over the OS error.
    fs::remove(data_folder());
    // A non-empty directory at the file's path, so replacing the file there fails.
    fs::create_directories(file());
    test::write_file(file() / "inside", "");
    auto written = save(default_config());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Failed to write config file: " + file().string());
    // A context sentence naming the file, over the OS error.
    ASSERT_EQ(written.error().chain().size(), 2u);
    // No temporary file is left behind by the failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_folder()), fs::directory_iterator()), 1);
}

TEST(NormalizeConfigTest, RaisesToTheLowerLimitsInOrder) {
    // HOME is fixed so that the default folder in the expected results is known.
    ScopedEnv home("HOME", "/home/ann");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/nonexistent-config");
    struct Case {
        Config given;
        Config expected;
    };
    // The third case shows the order: the default of 0 is raised to 1 first, and the max of 5 then
    // stays, being no lower than 1. Large values are never capped, and white-space-only folders,
    // including the ideographic space, become the default.
    const std::vector<Case> cases = {
        {counts(0, 0, 0, 0, 0, 0, "/x"), counts(1, 1, 1, 3, 1, 1, "/x")},
        {counts(16, 4, 4, 20, 5, 2, "/x"), counts(16, 16, 4, 20, 5, 2, "/x")},
        {counts(0, 5, 1, 2, 1, 1, "/x"), counts(1, 5, 1, 3, 1, 1, "/x")},
        {counts(999, 5000, 64, 3600, 100, 600, "/x"), counts(999, 5000, 64, 3600, 100, 600, "/x")},
        {counts(8, 32, 4, 20, 5, 2, ""), counts(8, 32, 4, 20, 5, 2, "/home/ann/Downloads/VaDM")},
        {counts(8, 32, 4, 20, 5, 2, " \t\u3000"),
         counts(8, 32, 4, 20, 5, 2, "/home/ann/Downloads/VaDM")},
        {counts(8, 32, 4, 20, 5, 2, " x "), counts(8, 32, 4, 20, 5, 2, " x ")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_config(c.given), c.expected) << c.given.download_dir;
    }
}

TEST(ConfigTextTest, FolderTextTakesTheFormThatNeedsNoEscapes) {
    struct Case {
        std::string folder;
        std::string line;  // the seventh line as written
    };
    const std::vector<Case> cases = {
        {"D:\\Downloads\\VaDM", "download_dir = 'D:\\Downloads\\VaDM'\n"},
        {"/home/ann/Downloads/VaDM", "download_dir = \"/home/ann/Downloads/VaDM\"\n"},
        {"/home/ann's/VaDM", "download_dir = \"/home/ann's/VaDM\"\n"},
        {"C:\\Users\\Ann's", "download_dir = \"C:\\\\Users\\\\Ann's\"\n"},
        {"/a \"quoted\" dir", "download_dir = \"/a \\\"quoted\\\" dir\"\n"},
        {"C:\\new\nline", "download_dir = \"C:\\\\new\\nline\"\n"},
        {"/tab\there", "download_dir = \"/tab\\there\"\n"},
        {"/bell\x07\x7F", "download_dir = \"/bell\\u0007\\u007F\"\n"},
        {"/Загрузки/VaDM", "download_dir = \"/Загрузки/VaDM\"\n"},
        {"", "download_dir = \"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Config settings;
        settings.download_dir = c.folder;
        auto text = serialize_config(settings);
        ASSERT_TRUE(text.ok());
        // Takes everything from the folder key to the end, so the folder line must come last.
        EXPECT_EQ(text->substr(text->find("download_dir")), c.line);
        // Parsing the written text must give back the same settings, so each chosen quoting reads
        // back unchanged.
        auto parsed = parse_config(*text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().report();
        EXPECT_EQ(*parsed, settings);
    }
}

TEST(ConfigTextTest, FolderThatIsNotUtf8CannotBeSerialised) {
    Config settings;
    // The trailing byte leaves the folder invalid UTF-8, which serialisation refuses.
    settings.download_dir = "/bad\xC3";
    auto text = serialize_config(settings);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "Failed to serialize config");
}

}  // namespace
}  // namespace vadm
