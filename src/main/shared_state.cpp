/*
 * Keeps two tables that several threads share, each behind its own mutex: the download records the
 * manager last sent, keyed by id, and the browser prompts awaiting confirmation, keyed by prompt
 * id. Where a table is rebuilt or an entry replaced, building and releasing happen outside the
 * lock.
 */
#include "main/shared_state.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace vadm {

void DownloadsCache::replace(std::vector<DownloadRecord> downloads) {
    // The new map is built before the lock is taken, so readers wait only for the swap;
    // try_emplace keeps the first record of a repeated id.
    std::unordered_map<std::string, DownloadRecord> held;
    held.reserve(downloads.size());
    for (DownloadRecord& record : downloads) {
        // The key is copied first because the record itself is moved into the map on the next
        // line.
        std::string id = record.id;
        held.try_emplace(std::move(id), std::move(record));
    }
    {
        std::lock_guard lock(mutex_);
        downloads_.swap(held);
    }
    // The old list is released after the lock.
}

void DownloadsCache::apply_changes(const std::vector<std::string>& removed,
                                   std::vector<DownloadRecord> changed,
                                   std::vector<DownloadRecord> added) {
    std::lock_guard lock(mutex_);
    for (const std::string& id : removed) {
        downloads_.erase(id);
    }
    for (DownloadRecord& record : changed) {
        const auto found = downloads_.find(record.id);
        if (found != downloads_.end()) {
            found->second = std::move(record);
        }
    }
    // The keys of the entries this call made (a map's keys stay where they are): a later record
    // of one of them is a repeat, not a change.
    std::unordered_set<std::string_view> fresh;
    for (DownloadRecord& record : added) {
        const auto found = downloads_.find(record.id);
        if (found == downloads_.end()) {
            std::string id = record.id;
            // The view points at the key inside its map node, which stays put when later inserts
            // rehash. Example: A is not held and `added` has A twice, so the first is inserted and
            // the second skipped; had A been held, both would replace it and the second would win.
            fresh.insert(downloads_.try_emplace(std::move(id), std::move(record)).first->first);
        } else if (!fresh.contains(found->first)) {
            found->second = std::move(record);
        }
    }
}

std::optional<DownloadRecord> DownloadsCache::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = downloads_.find(id);
    if (found == downloads_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void PendingPrompts::insert(const std::string& prompt_id, PendingPrompt prompt) {
    std::optional<PendingPrompt> replaced;
    {
        std::lock_guard lock(mutex_);
        // try_emplace leaves `prompt` untouched when the id is already present, so it can still be
        // moved into the existing entry below.
        auto [at, inserted] = prompts_.try_emplace(prompt_id, std::move(prompt));
        if (!inserted) {
            replaced = std::exchange(at->second, std::move(prompt));
        }
    }
}

std::optional<PendingPrompt> PendingPrompts::take(const std::string& prompt_id) {
    std::lock_guard lock(mutex_);
    auto node = prompts_.extract(prompt_id);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

std::optional<PendingPrompt> PendingPrompts::find(const std::string& prompt_id) const {
    std::lock_guard lock(mutex_);
    const auto found = prompts_.find(prompt_id);
    if (found == prompts_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t PendingPrompts::size() const {
    std::lock_guard lock(mutex_);
    return prompts_.size();
}

}  // namespace vadm
