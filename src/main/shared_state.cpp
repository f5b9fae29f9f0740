#include "main/shared_state.hpp"

#include <algorithm>
#include <utility>

namespace vadm {

void DownloadsCache::replace(std::vector<DownloadRecord> downloads) {
    std::vector<DownloadRecord> previous;
    {
        std::lock_guard lock(mutex_);
        previous.swap(downloads_);
        downloads_ = std::move(downloads);
    }
    // The old list is released after the lock.
}

std::optional<DownloadRecord> DownloadsCache::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(downloads_.begin(), downloads_.end(),
                                    [&id](const DownloadRecord& r) { return r.id == id; });
    if (found == downloads_.end()) {
        return std::nullopt;
    }
    return *found;
}

std::vector<DownloadRecord> DownloadsCache::snapshot() const {
    std::lock_guard lock(mutex_);
    return downloads_;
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
