#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download_store/store_saver.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace vadm {

// Headers that every request of a download sends, as (name, value) pairs in order.
using RequestHeader = std::pair<std::string, std::string>;
using RequestHeaders = std::vector<RequestHeader>;

enum class DownloadStatus { Queued, Running, Paused, Completed, Failed, Cancelled };

// The status as the store writes it and the window compares it: "Queued", "Running", ...
[[nodiscard]] std::string_view status_name(DownloadStatus status);
[[nodiscard]] std::optional<DownloadStatus> status_from_name(std::string_view name);

// One entry of the download list, fields in file order.
struct DownloadRecord {
    std::string id;
    std::string url;
    std::string output_file;
    DownloadStatus status = DownloadStatus::Queued;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    double speed_bps = 0.0;
    std::optional<std::string> error;
    RequestHeaders request_headers;

    friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;
};

// The whole download list, newest first.
struct DownloadStore {
    std::vector<DownloadRecord> downloads;

    friend bool operator==(const DownloadStore&, const DownloadStore&) = default;
};

// The store behind its async mutex, with what the savers of the list share beside it. Made
// shared (SharedStore), so that its saver can reach it later.
class GuardedStore : public rt::AsyncMutex<DownloadStore>,
                     public std::enable_shared_from_this<GuardedStore> {
  public:
    using Instant = std::chrono::steady_clock::time_point;
    using AsyncMutex::AsyncMutex;

    // Saves the list as the holder of `held` left it (save_download_store); the holder keeps
    // the lock until the task has ended. A failure is not reported: the store's saver saves
    // again later, until a save lands (StoreSaver).
    [[nodiscard]] rt::Task<void> save(const Guard& held);

    // When any progress forwarder last saved the list; nothing before the first such save.
    // Only a holder of the lock (the guard shows it) reads or sets it.
    [[nodiscard]] std::optional<Instant>& last_progress_save(const Guard& held) {
        static_cast<void>(held);
        return last_progress_save_;
    }

    // The saves that are due without a holder making them; for a holder of the lock.
    [[nodiscard]] StoreSaver& saver(const Guard& held) {
        static_cast<void>(held);
        return saver_;
    }

  private:
    std::optional<Instant> last_progress_save_;
    StoreSaver saver_;
};

// The one store of a running system, shared by the manager, the jobs and their forwarders.
using SharedStore = std::shared_ptr<GuardedStore>;

}  // namespace vadm
