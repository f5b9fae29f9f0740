#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/error.hpp"

namespace vadm {

// The outermost text of a download whose file changed on the server while it was fetched.
inline constexpr const char* kFileChangedText =
    "Failed to download: the file changed on the server during the download";

// Whether a transfer ended because the server's file changed under it (a fresh start may
// then fetch the new version whole).
[[nodiscard]] bool is_file_change(const Error& error);

// Where the segment tasks of one transfer report that a reply was of another version of the
// file than the one the download's bytes come from. Every byte fetched after that belongs to a
// plan of the old version, so the first report stops every segment task of the transfer at
// once, instead of each running on until it ends or fails on its own.
class FileChangeWatch {
  public:
    // Watches a started segment task: `abort` stops it. A task watched after a report is
    // stopped at once.
    void watch(std::function<void()> abort);

    // Reports the change, `detail` saying what differed; the first report is kept.
    void report(Error detail);

    [[nodiscard]] bool changed() const;

    // The transfer's error for a change: kFileChangedText over the report's detail.
    [[nodiscard]] std::optional<Error> error() const;

  private:
    mutable std::mutex mutex_;
    std::optional<Error> change_;
    std::vector<std::function<void()>> aborts_;
};

}  // namespace vadm
