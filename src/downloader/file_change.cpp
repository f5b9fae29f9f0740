/*
 * Keeps the first reported file change under a mutex, together with the abort callbacks of the
 * watched tasks. report stores the change and runs every callback registered so far. watch runs
 * its callback at once when a change is already stored.
 */
#include "downloader/file_change.hpp"

#include <utility>

namespace vadm {

bool is_file_change(const Error& error) {
    return error.message() == kFileChangedText;
}

void FileChangeWatch::watch(std::function<void()> abort) {
    {
        std::lock_guard lock(mutex_);
        if (!change_) {
            aborts_.push_back(std::move(abort));
            return;
        }
    }
    abort();
}

void FileChangeWatch::report(Error detail) {
    std::vector<std::function<void()>> aborts;
    {
        std::lock_guard lock(mutex_);
        if (change_) {
            return;
        }
        change_ = std::move(detail);
        // The callbacks are taken out under the lock but run after it is released, so an abort
        // that calls back into this watch does not deadlock.
        aborts.swap(aborts_);
    }
    for (const auto& abort : aborts) {
        abort();
    }
}

bool FileChangeWatch::changed() const {
    std::lock_guard lock(mutex_);
    return change_.has_value();
}

std::optional<Error> FileChangeWatch::error() const {
    std::lock_guard lock(mutex_);
    if (!change_) {
        return std::nullopt;
    }
    return change_->context(kFileChangedText);
}

}  // namespace vadm
