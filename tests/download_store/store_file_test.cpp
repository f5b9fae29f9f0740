/*
 * Tests loading, saving and deleting on disk inside a temporary folder, with XDG_CONFIG_HOME and
 * HOME pointed into it so the store lands in a data folder under the temporary config directory.
 * The fixture runs each asynchronous load and save on its own two-thread runtime and waits for the
 * result. The tests cover a missing store read as an empty list, owner-only modes, a load that
 * pauses Running records and writes the store back once, removal of temporary copies left by a
 * killed save, stores that must not be rewritten, the error text and cause chain of each failure,
 * and deleting an incomplete output together with its resume metadata.
 */
#include "download_store/store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download_store/store_json.hpp"
#include "resume/resume_metadata.hpp"
#include "runtime/runtime.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::mode_of;
using test::ScopedEnv;
using test::TempDir;

// Counts the entries of a folder; the tests use it to show a save left no temporary file beside
// the store.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Every record is at 100 of 400 bytes and carries one Cookie header, so headers take part in each
// round trip.
DownloadRecord record(std::string id, DownloadStatus status, double speed) {
    return DownloadRecord{
        id,           "https://example.test/" + id, "/downloads/" + id, status, 100, 400, speed,
        std::nullopt, {{"Cookie", "k=v"}}};
}

class StoreFileTest : public ::testing::Test {
  protected:
    // This is where the store is expected under the XDG_CONFIG_HOME value the fixture sets below.
    fs::path data_folder() const { return dir_ / "config" / "vastrel_download_manager"; }
    fs::path store() const { return data_folder() / "downloads.json"; }

    // The temporary folder starts empty, so the data folder is made before the store is written.
    void write_store(const std::string& text) {
        fs::create_directories(data_folder());
        test::write_file(store(), text);
    }

    // Runs the asynchronous load or save on the fixture's runtime and waits for its result.
    Result<DownloadStore> load() { return runtime_.block_on(load_download_store()); }
    Result<void> save(const DownloadStore& s) { return runtime_.block_on(save_download_store(s)); }

    // Members are built in declaration order, so dir_ exists before the two environment overrides
    // use its path, and both overrides are in place before any load or save; on teardown the
    // runtime goes first and the folder last.
    TempDir dir_;
    ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv home_{"HOME", (dir_ / "home").string()};
    rt::Runtime runtime_{2};
};

TEST_F(StoreFileTest, NoStoreIsAnEmptyListAndWritesNothing) {
    auto loaded = load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().report();
    EXPECT_TRUE(loaded->downloads.empty());
    // Loading a missing store must not create even the config folder.
    EXPECT_FALSE(fs::exists(dir_ / "config"));
}

TEST_F(StoreFileTest, SavesOwnerOnlyInAnOwnerOnlyFolderAndLoadsBack) {
    DownloadStore saved{{record("dl-2", DownloadStatus::Paused, 0.0),
                         record("dl-1", DownloadStatus::Completed, 0.0)}};
    ASSERT_TRUE(save(saved).ok());
    // Both folders the save creates are owner-only (0700), and the store itself is 0600.
    EXPECT_EQ(mode_of(dir_ / "config"), 0700u);
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    EXPECT_EQ(mode_of(store()), 0600u);
    EXPECT_EQ(entries_in(data_folder()), 1u);  // no temporary file left
    const std::string text = test::read_file(store());
    // The file holds exactly the serializer's text.
    EXPECT_EQ(text, serialize_download_store(saved).value());

    auto loaded = load();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, saved);
    // Saving a freshly loaded list reproduces the same bytes.
    ASSERT_TRUE(save(*loaded).ok());
    EXPECT_EQ(test::read_file(store()), text);

    // A store that others may read (as a file put there by hand may be) becomes owner-only.
    fs::permissions(store(), fs::perms(0644));
    // An empty store is written as an empty downloads array, and the save also narrows the file
    // back to 0600.
    ASSERT_TRUE(save(DownloadStore{}).ok());
    EXPECT_EQ(mode_of(store()), 0600u);
    EXPECT_EQ(test::read_file(store()), "{\n  \"downloads\": []\n}");
}

TEST_F(StoreFileTest, RunningRecordsArePausedAndSavedOnce) {
    DownloadStore before{{record("dl-3", DownloadStatus::Running, 900.0),
                          record("dl-2", DownloadStatus::Paused, 0.0),
                          record("dl-1", DownloadStatus::Running, 5.5)}};
    // The error sits on a Running record; pausing it must keep the error.
    before.downloads[2].error = "kept";
    write_store(serialize_download_store(before).value());

    // Expected result: each Running record becomes Paused with zero speed; the Paused one is
    // unchanged.
    DownloadStore after = before;
    for (auto& r : after.downloads) {
        if (r.status == DownloadStatus::Running) {
            r.status = DownloadStatus::Paused;
            r.speed_bps = 0.0;
        }
    }
    auto loaded = load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().report();
    EXPECT_EQ(*loaded, after);
    // The recovered list is written back in serializer form and keeps mode 0600.
    EXPECT_EQ(test::read_file(store()), serialize_download_store(after).value());
    EXPECT_EQ(mode_of(store()), 0600u);
}

// A kill during a save leaves its temporary copy of the list beside the store; the next start
// takes it away, with or without a store, and leaves every other file of the folder alone.
TEST_F(StoreFileTest, StartUpRemovesTemporaryCopiesLeftByAKilledSave) {
    // Leftovers are the store's name followed by a dot and exactly six letters or digits; every
    // name in others breaks that rule by length, a dash, a prefix or another base name.
    const std::vector<std::string> left_by_a_save = {"downloads.json.Ab3dE9",
                                                     "downloads.json.000000"};
    const std::vector<std::string> others = {"downloads.json.tmp",
                                             "downloads.json.Ab3dE",
                                             "downloads.json.Ab3dE9x",
                                             "downloads.json.Ab-dE9",
                                             "xdownloads.json.Ab3dE9",
                                             "config.toml.Ab3dE9",
                                             "notes.txt"};
    // The leftovers get only the first 20 characters of this text, so they look like a list that
    // was cut short.
    const std::string text =
        serialize_download_store(DownloadStore{{record("dl-1", DownloadStatus::Paused, 0.0)}})
            .value();
    // Runs twice so that leftovers are removed whether or not a store exists.
    for (const bool with_store : {true, false}) {
        SCOPED_TRACE(with_store ? "with a store" : "without a store");
        fs::remove_all(data_folder());
        fs::create_directories(data_folder());
        if (with_store) {
            write_store(text);
        }
        for (const auto& name : left_by_a_save) {
            test::write_file(data_folder() / name, text.substr(0, 20));
        }
        for (const auto& name : others) {
            test::write_file(data_folder() / name, "kept");
        }
        // A folder whose name starts like a leftover must survive the cleanup.
        fs::create_directories(data_folder() / "downloads.json.Folder");

        auto loaded = load();
        ASSERT_TRUE(loaded.ok()) << loaded.error().report();
        // Leftovers are never read as the store: with no store, the list is empty.
        EXPECT_EQ(loaded->downloads.size(), with_store ? 1u : 0u);
        for (const auto& name : left_by_a_save) {
            EXPECT_FALSE(fs::exists(data_folder() / name)) << name;
        }
        for (const auto& name : others) {
            EXPECT_EQ(test::read_file(data_folder() / name), "kept") << name;
        }
        EXPECT_TRUE(fs::is_directory(data_folder() / "downloads.json.Folder"));
        if (with_store) {
            // The store had no Running records, so its bytes stay as written.
            EXPECT_EQ(test::read_file(store()), text);
        }
    }
}

TEST_F(StoreFileTest, AStoreWithoutRunningRecordsIsNotRewritten) {
    // Compact text in the other forms a store may take: a rewrite would change it.
    const std::string text =
        R"([[["dl-1","u","o","Paused",5,9,0],{"id":"dl-0","url":"u","output_file":"o",)"
        R"("status":{"Completed":null},"downloaded_bytes":9,"total_bytes":9,"speed_bps":1}]])";
    write_store(text);
    auto loaded = load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().report();
    ASSERT_EQ(loaded->downloads.size(), 2u);
    // The tagged-object status of the second record reads as Completed.
    EXPECT_EQ(loaded->downloads[1].status, DownloadStatus::Completed);
    EXPECT_EQ(test::read_file(store()), text);
}

TEST_F(StoreFileTest, AStoreThatCannotBeParsedFailsAndIsLeftAlone) {
    // Each text must fail with the parse message wrapped around at least one cause, and the file
    // must stay as written.
    for (const std::string& text :
         {std::string(), std::string("{\"downloads\": [] } trailing"),
          std::string(R"({"downloads": [{"id": "dl-1", "url": "u", "output_file": "o",
                          "status": "Running", "total_bytes": 1, "speed_bps": 0}]})"),
          std::string(R"({"downloads": [["dl-1", "u", "o", "Running", 1, 1, null]]})"),
          // Only the settings file skips a byte-order mark; this store was not written by us.
          std::string("\xEF\xBB\xBF{\"downloads\": []}")}) {
        write_store(text);
        auto loaded = load();
        ASSERT_FALSE(loaded.ok()) << text;
        EXPECT_EQ(loaded.error().message(), "Failed to parse downloads store");
        EXPECT_GE(loaded.error().chain().size(), 2u);
        EXPECT_EQ(test::read_file(store()), text);
    }

    // Bytes that are not valid UTF-8 fail as a read failure naming the path, not as a parse
    // failure.
    write_store("{\"downloads\": [], \"note\": \"\xC0\xAF\"}");
    auto not_utf8 = load();
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().message(), "Failed to read downloads store: " + store().string());

    fs::remove(store());
    // A folder at the store's path also fails as a read failure.
    fs::create_directory(store());
    auto folder = load();
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Failed to read downloads store: " + store().string());
}

TEST_F(StoreFileTest, ARecoverySaveThatFailsEndsTheLoadAndKeepsTheFile) {
    const std::string text =
        serialize_download_store(DownloadStore{{record("dl-1", DownloadStatus::Running, 1.0)}})
            .value();
    write_store(text);
    // The initial value only makes the variable assignable inside the scope below; the load
    // overwrites it.
    Result<DownloadStore> loaded = Error("not run");
    {
        // Caps the size of written files at 64 bytes, so the recovery write-back of the Running
        // record fails; the scope lifts the cap before the file is read again.
        FileSizeLimit limit(64);
        loaded = load();
    }
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), "Failed to write downloads store: " + store().string());
    EXPECT_EQ(loaded.error().chain().back(), "File too large");
    EXPECT_EQ(test::read_file(store()), text);
    // The temporary file of the failed write was removed, leaving only the store.
    EXPECT_EQ(entries_in(data_folder()), 1u);
}

TEST_F(StoreFileTest, SaveFailuresCarryTheirTexts) {
    {
        // With both variables unset, finding the path fails, and save and load return that same
        // message.
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(downloads_store_path().error().message(), "Could not find data directory");
        auto saved = save(DownloadStore{});
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().message(), "Could not find data directory");
        auto loaded = load();
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().message(), "Could not find data directory");
    }

    // A data folder that is a plain file: the file system's error alone.
    fs::create_directories(dir_ / "config");
    // A plain file where the data folder should be gives a one-entry chain holding only the file
    // system's text.
    test::write_file(data_folder(), "");
    auto folder = save(DownloadStore{});
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().chain().size(), 1u);
    EXPECT_EQ(folder.error().message(), "Not a directory");
    fs::remove(data_folder());

    // A folder in place of the store: the rename fails.
    fs::create_directories(store() / "inside");
    // A folder that is not empty sits at the store's path, so moving the temporary file onto it
    // fails.
    auto written = save(DownloadStore{});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Failed to write downloads store: " + store().string());
    EXPECT_EQ(written.error().chain().size(), 2u);
    EXPECT_EQ(entries_in(data_folder()), 1u);  // the temporary file was removed

    // Text that is not UTF-8 never fails a save: it is written with U+FFFD and reads back.
    fs::remove_all(store());
    DownloadStore bad{{record("dl-1", DownloadStatus::Failed, 0.0)}};
    bad.downloads[0].error = "got bytes \xFF\xFE-1/2";
    auto serialised = save(bad);
    ASSERT_TRUE(serialised.ok()) << serialised.error().report();
    auto reloaded = load();
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().report();
    ASSERT_EQ(reloaded->downloads.size(), 1u);
    EXPECT_EQ(reloaded->downloads[0].error, "got bytes \uFFFD\uFFFD-1/2");
}

TEST_F(StoreFileTest, DeletingIncompleteFilesTakesTheOutputAndItsMetadata) {
    const std::string output = (dir_ / "movie.mkv").string();
    // The resume metadata path belonging to this output, which the delete must also remove.
    const std::string metadata = metadata_path_for(output);
    auto remove = [&] { return runtime_.block_on(delete_incomplete_files(output)); };

    // When neither file exists, the delete succeeds.
    EXPECT_TRUE(remove().ok());  // neither exists

    test::write_file(output, "partial");
    test::write_file(metadata, "{}");
    // A file that merely shares the output's name as a prefix must be kept.
    test::write_file(dir_ / "movie.mkv.other", "kept");
    ASSERT_TRUE(remove().ok());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(metadata));
    EXPECT_TRUE(fs::exists(dir_ / "movie.mkv.other"));

    test::write_file(metadata, "{}");  // only the metadata
    ASSERT_TRUE(remove().ok());
    EXPECT_FALSE(fs::exists(metadata));

    // An output that cannot be deleted stops before the metadata is touched.
    fs::create_directories(fs::path(output) / "inside");
    test::write_file(metadata, "{}");
    auto output_failed = remove();
    ASSERT_FALSE(output_failed.ok());
    EXPECT_EQ(output_failed.error().message(), "Failed to delete incomplete file: " + output);
    // The message wraps the file system's cause, giving a chain of two.
    EXPECT_EQ(output_failed.error().chain().size(), 2u);
    EXPECT_TRUE(fs::exists(metadata));
    fs::remove_all(output);

    fs::remove(metadata);
    // With the output gone, a metadata path that is a folder that is not empty fails with its own
    // message.
    fs::create_directories(fs::path(metadata) / "inside");
    auto metadata_failed = remove();
    ASSERT_FALSE(metadata_failed.ok());
    EXPECT_EQ(metadata_failed.error().message(), "Failed to delete metadata file: " + metadata);
}

}  // namespace
}  // namespace vadm
