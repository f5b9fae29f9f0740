#include "main/shared_state.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vadm {

void DownloadsCache::replace(std::vector<DownloadRecord> downloads) {
    std::unordered_map<std::string, Held> held;
    held.reserve(downloads.size());
    std::int64_t place = 0;
    for (DownloadRecord& record : downloads) {
        std::string id = record.id;
        held.try_emplace(std::move(id), Held{std::move(record), place++});
    }
    {
        std::lock_guard lock(mutex_);
        downloads_.swap(held);
        top_ = 0;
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
            found->second.record = std::move(record);
        }
    }
    std::vector<DownloadRecord*> fresh;
    std::unordered_set<std::string_view> taken;
    for (DownloadRecord& record : added) {
        const auto found = downloads_.find(record.id);
        if (found != downloads_.end()) {
            found->second.record = std::move(record);
        } else if (taken.insert(record.id).second) {
            fresh.push_back(&record);
        }
    }
    // The last of the new ones goes right above the records held, the first on top.
    for (auto at = fresh.rbegin(); at != fresh.rend(); ++at) {
        std::string id = (*at)->id;
        downloads_.try_emplace(std::move(id), Held{std::move(**at), --top_});
    }
}

std::optional<DownloadRecord> DownloadsCache::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = downloads_.find(id);
    if (found == downloads_.end()) {
        return std::nullopt;
    }
    return found->second.record;
}

std::vector<DownloadRecord> DownloadsCache::snapshot() const {
    std::vector<const Held*> ordered;
    std::vector<DownloadRecord> copy;
    std::lock_guard lock(mutex_);
    ordered.reserve(downloads_.size());
    for (const auto& [id, held] : downloads_) {
        ordered.push_back(&held);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const Held* a, const Held* b) { return a->place < b->place; });
    copy.reserve(ordered.size());
    for (const Held* held : ordered) {
        copy.push_back(held->record);
    }
    return copy;
}

void PendingPrompts::insert(const std::string& prompt_id, PendingPrompt prompt) {
    std::optional<PendingPrompt> replaced;
    {
        std::lock_guard lock(mutex_);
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
