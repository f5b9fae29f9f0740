/*
 * Merges the save requests of a download's segment tasks into at most one save of the resume file
 * per kInterval. request wakes the saving loop only when wanted_ turns true, and returns an error
 * an earlier save stored. The loop sleeps out the rest of the interval, then passes the fence
 * before each save.
 */
#include "downloader/resume_saver.hpp"

#include <utility>

#include "runtime/time.hpp"

namespace vadm {
ResumeSaver::ResumeSaver(SharedResumeFile file, std::shared_ptr<const TransferRequest> request)
    : file_(std::move(file)), request_(std::move(request)) {}

Result<void> ResumeSaver::request() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (failure_) {
            Error failure = std::move(*failure_);
            failure_.reset();
            return failure;
        }
        wake = !wanted_;
        wanted_ = true;
    }
    if (wake) {
        wake_.first.send('s');
    }
    return {};
}

rt::Task<void> ResumeSaver::run(std::shared_ptr<ResumeSaver> saver) {
    auto saves = saver->save_when_asked();
    co_await std::move(saves);
}

rt::Task<void> ResumeSaver::save_when_asked() {
    // Starting one interval back lets the first request save at once.
    auto last = Clock::now() - kInterval;
    while (true) {
        auto next = wake_.second.recv();
        if (!co_await std::move(next)) {
            co_return;
        }
        const auto due = last + kInterval;
        if (const auto now = Clock::now(); now < due) {
            auto pause = rt::sleep_for(due - now);
            co_await std::move(pause);
        }
        {
            std::lock_guard lock(mutex_);
            // Cleared before the save, so a request made during the write sends a new wake and its
            // progress reaches the next save.
            wanted_ = false;
        }
        auto pass = request_->fence->enter();
        if (!pass) {
            co_return;
        }
        auto save = file_->save();
        Result<void> saved = co_await std::move(save);
        last = Clock::now();
        if (!saved) {
            std::lock_guard lock(mutex_);
            failure_ = std::move(saved).error();
        }
    }
}

}  // namespace vadm
