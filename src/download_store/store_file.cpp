#include "download_store/store_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include "download_store/records.hpp"
#include "download_store/store_json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/text_file.hpp"
#include "resume/resume_metadata.hpp"
#include "runtime/blocking.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;

// Writes text already made; the order of the failures is the one of a save: the folder first,
// then the serialising, then the file.
Result<void> write_store_text(const fs::path& path, const Result<std::string>& text) {
    if (path.has_parent_path()) {
        if (auto made = platform::create_private_folders(path.parent_path()); !made) {
            return std::move(made).error();
        }
    }
    if (!text) {
        return text.error();
    }
    if (auto written = platform::write_private_file(path, text.value()); !written) {
        return std::move(written).error().context("Failed to write downloads store: " +
                                                  path.string());
    }
    return {};
}

// Deletes what is at `path`, when anything is. A path with a U+0000 (a record stored so by
// hand) is refused: the system would read it only up to there and delete another file.
Result<void> remove_if_present(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        return Error::from_errno(EINVAL);
    }
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (!fs::remove(path, error) && error) {
        return Error::from_code(error);
    }
    return {};
}

Result<void> delete_now(const std::string& output_path) {
    if (auto removed = remove_if_present(output_path); !removed) {
        return std::move(removed).error().context("Failed to delete incomplete file: " +
                                                  output_path);
    }
    const std::string metadata_path = metadata_path_for(output_path);
    if (auto removed = remove_if_present(metadata_path); !removed) {
        return std::move(removed).error().context("Failed to delete metadata file: " +
                                                  metadata_path);
    }
    return {};
}

}  // namespace

Result<fs::path> downloads_store_path() {
    auto folder = platform::data_folder();
    if (!folder) {
        return Error("Could not find data directory");
    }
    return *folder / "downloads.json";
}

rt::Task<Result<void>> save_download_store(const DownloadStore& store) {
    auto write = write_download_store_text(serialize_download_store(store));
    auto written = co_await std::move(write);
    if (!written) {
        co_return std::move(written).error();
    }
    co_return Result<void>{};
}

rt::Task<Result<std::size_t>> write_download_store_text(Result<std::string> text) {
    auto path = downloads_store_path();
    if (!path) {
        co_return std::move(path).error();
    }
    auto write = rt::run_blocking(
        [path = std::move(path).value(), text = std::move(text)]() -> Result<std::size_t> {
            if (auto written = write_store_text(path, text); !written) {
                return std::move(written).error();
            }
            return text.value().size();
        });
    co_return co_await std::move(write);
}

Result<DownloadStore> read_download_store() {
    auto path = downloads_store_path();
    if (!path) {
        return std::move(path).error();
    }
    // A save cut off by the end of the last run leaves its temporary copy of the list behind;
    // the list itself is whole, in its previous version or the new one.
    platform::remove_private_temporaries(*path);
    // Only a definite "nothing there" starts an empty list; a file that cannot even be looked
    // at is a read failure, so that the next save never replaces a list that still exists.
    if (platform::path_state(*path) == platform::PathState::absent) {
        return DownloadStore{};
    }
    auto text = platform::read_text_file(*path);
    if (!text) {
        return std::move(text).error().context("Failed to read downloads store: " + path->string());
    }
    auto store = parse_download_store(*text);
    if (!store) {
        return std::move(store).error().context("Failed to parse downloads store");
    }
    if (pause_interrupted_records(*store)) {
        if (auto saved = write_store_text(*path, serialize_download_store(*store)); !saved) {
            return std::move(saved).error();
        }
    }
    return store;
}

rt::Task<Result<DownloadStore>> load_download_store() {
    return rt::run_blocking([] { return read_download_store(); });
}

rt::Task<Result<void>> delete_incomplete_files(std::string output_path) {
    return rt::run_blocking(
        [output_path = std::move(output_path)] { return delete_now(output_path); });
}

}  // namespace vadm
