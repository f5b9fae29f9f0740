#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "download_store/download_record.hpp"
#include "runtime/task.hpp"

namespace vadm {

// "downloads.json" in the data folder; "Could not find data directory" without one.
[[nodiscard]] Result<std::filesystem::path> downloads_store_path();

// Writes the whole list as "downloads.json", through a temporary file beside it, owner-only,
// with the data folder created owner-only when it is missing. The caller holds the store's
// lock until the task has ended, so saves never overlap and each writes the list as its
// holder left it; `store` must stay alive until then. The text is made on the caller's
// thread, the file work runs on the blocking pool.
[[nodiscard]] rt::Task<Result<void>> save_download_store(const DownloadStore& store);

// Writes a text of the list made earlier (serialize_download_store) as a save does, giving its
// length; for a caller that made the text under the store's lock and let go of the lock
// before the disk's part. Writes of one file must not overlap: the caller orders them.
[[nodiscard]] rt::Task<Result<std::size_t>> write_download_store_text(Result<std::string> text);

// Start-up: removes the temporary copies of the list that saves cut off by the end of the
// last run left beside it, reads "downloads.json" (an empty list when there is none, and
// nothing written), turns every "Running" record into "Paused" with speed 0 and, when any
// changed, saves once. A file that cannot be read or parsed is an error and is left untouched.
[[nodiscard]] rt::Task<Result<DownloadStore>> load_download_store();

// The blocking part of load_download_store.
[[nodiscard]] Result<DownloadStore> read_download_store();

// Deletes a download's partial output file and then its resume metadata, each only when
// something is there. File work runs on the blocking pool.
[[nodiscard]] rt::Task<Result<void>> delete_incomplete_files(std::string output_path);

}  // namespace vadm
