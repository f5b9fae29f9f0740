#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "download_store/download_record.hpp"

namespace vadm {

// A browser download awaiting the user's confirmation: the prompt's request without its id.
struct PendingPrompt {
    std::string url;
    std::optional<std::string> filename;
    std::optional<std::string> suggested_filename;
    std::optional<std::uint64_t> connections;
    RequestHeaders request_headers;

    friend bool operator==(const PendingPrompt&, const PendingPrompt&) = default;
};

// The latest download list the manager sent, by id, for filling the details strip the moment
// a row is selected. It holds the first record of each id, the one a lookup finds. Each call
// holds the lock only for its own work.
class DownloadsCache {
  public:
    // The whole list, in place of everything held.
    void replace(std::vector<DownloadRecord> downloads);
    // Changes of the list by id, in this order: the removed ids go; each changed record
    // replaces the record of its id (an id not held is ignored); each added record is held
    // under its id, replacing the record held there. An id that is not held and is added twice
    // in one call is taken once, the first time.
    void apply_changes(const std::vector<std::string>& removed, std::vector<DownloadRecord> changed,
                       std::vector<DownloadRecord> added);
    // A copy of the record with this id.
    [[nodiscard]] std::optional<DownloadRecord> find(const std::string& id) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, DownloadRecord> downloads_;
};

// The browser requests awaiting confirmation, by prompt id. Entries leave only through
// `take`: by the form's handlers, and when a newer prompt replaces the one the form showed,
// so that it holds the shown prompt alone.
class PendingPrompts {
  public:
    // Replaces an entry with the same id.
    void insert(const std::string& prompt_id, PendingPrompt prompt);
    // Removes the entry and hands it over; nothing when there was none.
    std::optional<PendingPrompt> take(const std::string& prompt_id);
    [[nodiscard]] std::optional<PendingPrompt> find(const std::string& prompt_id) const;
    [[nodiscard]] std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, PendingPrompt> prompts_;
};

// Both live from start-up to the end of the process, shared by the UI-event handler, the
// callback handlers and the forwarder thread that hands them on.
using SharedDownloadsCache = std::shared_ptr<DownloadsCache>;
using SharedPendingPrompts = std::shared_ptr<PendingPrompts>;

}  // namespace vadm
