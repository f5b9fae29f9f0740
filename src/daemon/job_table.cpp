#include "daemon/job_table.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <stdexcept>

#include "common/console.hpp"
#include "daemon/manager_state.hpp"
#include "downloader/download_job.hpp"

namespace vadm {
namespace {

// The job task as spawned: an error that the engine did not turn into the record's outcome
// is written as a diagnostic line instead of vanishing with the task. The record then stays
// "Running" without a job, which the commands treat as a stale download. An abort passes
// through, so that the task counts as aborted.
rt::Task<void> guarded_job(DownloadJob job, Config settings, UiEventSender ui_events,
                           SharedStore store, std::shared_ptr<rt::AbortFence> fence,
                           JobOptions options) {
    const std::string id = job.id;
    try {
        auto body = run_download_job(std::move(job), std::move(settings), std::move(ui_events),
                                     std::move(store), std::move(fence), std::move(options));
        co_await std::move(body);
    } catch (const boost::system::system_error& error) {
        if (error.code() == boost::asio::error::operation_aborted) {
            throw;
        }
        console_line("Download job " + id + " stopped by an unexpected error: " + error.what());
    } catch (const std::exception& error) {
        console_line("Download job " + id + " stopped by an unexpected error: " + error.what());
    }
}

}  // namespace

JobTable& JobTable::operator=(JobTable&& other) noexcept {
    if (this != &other) {
        let_all_run_on();
        jobs_ = std::move(other.jobs_);
    }
    return *this;
}

JobTable::~JobTable() {
    let_all_run_on();
}

void JobTable::let_all_run_on() {
    for (auto& [id, job] : jobs_) {
        std::move(job.handle).detach();
    }
    jobs_.clear();
}

void JobTable::insert(std::string id, ActiveJob job) {
    auto found = jobs_.find(id);
    if (found == jobs_.end()) {
        jobs_.emplace(std::move(id), std::move(job));
        return;
    }
    ActiveJob earlier = std::exchange(found->second, std::move(job));
    // Closing refuses the earlier job's later writes at once; one already under way ends on
    // its own, so nothing here needs to wait.
    [[maybe_unused]] auto drained = earlier.fence->close();
    std::move(earlier.handle).detach();
}

std::optional<ActiveJob> JobTable::take(const std::string& id) {
    auto found = jobs_.find(id);
    if (found == jobs_.end()) {
        return std::nullopt;
    }
    ActiveJob job = std::move(found->second);
    jobs_.erase(found);
    return job;
}

std::vector<std::pair<std::string, ActiveJob>> JobTable::take_all() {
    std::vector<std::pair<std::string, ActiveJob>> all;
    all.reserve(jobs_.size());
    for (auto& [id, job] : jobs_) {
        all.emplace_back(id, std::move(job));
    }
    jobs_.clear();
    return all;
}

void JobTable::remove_finished() {
    std::erase_if(jobs_, [](const auto& entry) { return entry.second.handle.is_finished(); });
}

void spawn_download_job(ManagerState& state, DownloadJob job) {
    rt::Runtime* runtime = rt::Runtime::current();
    if (runtime == nullptr) {
        throw std::logic_error("spawn_download_job called outside the runtime");
    }
    auto fence = std::make_shared<rt::AbortFence>();
    std::string id = job.id;
    JobOptions options;
    options.budget = state.budget;
    options.client_options.trust_stores = state.trust_stores;
    auto task = guarded_job(std::move(job), state.settings, state.ui_events, state.store, fence,
                            std::move(options));
    auto handle = rt::spawn(runtime->executor(), std::move(task));
    state.active_jobs.insert(std::move(id), ActiveJob{std::move(handle), std::move(fence)});
}

void prune_finished_jobs(ManagerState& state) {
    state.active_jobs.remove_finished();
}

rt::Task<void> stop_job(ActiveJob& job) {
    job.handle.abort();
    auto close = job.fence->close();
    co_await std::move(close);
}

rt::Task<void> stop_jobs(std::vector<std::pair<std::string, ActiveJob>>& jobs) {
    std::vector<rt::Task<void>> drained;
    drained.reserve(jobs.size());
    for (auto& [id, job] : jobs) {
        job.handle.abort();
        drained.push_back(job.fence->close());
    }
    for (auto& wait : drained) {
        co_await std::move(wait);
    }
}

}  // namespace vadm
