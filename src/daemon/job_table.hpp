#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "messages/messages.hpp"
#include "runtime/abort_fence.hpp"
#include "runtime/spawn.hpp"

namespace vadm {

struct ManagerState;

// One running download job: the handle of its task and the fence that each of its writes
// (store, output file, resume metadata) passes.
struct ActiveJob {
    rt::TaskHandle<void> handle;
    std::shared_ptr<rt::AbortFence> fence;
};

// The running jobs by download id. Only the manager task uses it, so nothing guards it. A
// job that leaves the table without being stopped runs on to its own end: the table never
// aborts a task by dropping its handle.
class JobTable {
  public:
    JobTable() = default;
    JobTable(JobTable&& other) noexcept = default;
    JobTable& operator=(JobTable&& other) noexcept;
    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;
    ~JobTable();

    [[nodiscard]] bool contains(const std::string& id) const { return jobs_.contains(id); }
    [[nodiscard]] bool empty() const { return jobs_.empty(); }
    [[nodiscard]] std::size_t size() const { return jobs_.size(); }

    // Puts a job under its download's id. An earlier job under that id has already recorded
    // its outcome (jobs start only for records without a running job); it is left to end by
    // itself, and its fence is closed so that its late progress cannot touch the record
    // that the new job now owns.
    void insert(std::string id, ActiveJob job);

    // Takes one job out, or nothing when the id has none.
    [[nodiscard]] std::optional<ActiveJob> take(const std::string& id);

    // Takes every job out, in the table's own order.
    [[nodiscard]] std::vector<std::pair<std::string, ActiveJob>> take_all();

    // Drops the entries whose task has ended, however it ended.
    void remove_finished();

  private:
    void let_all_run_on();

    std::unordered_map<std::string, ActiveJob> jobs_;
};

// Starts `run_download_job` for the job with a copy of the manager's current settings, a new
// sender of the UI-event channel and the shared store, and puts it into `active_jobs`.
// Called on the runtime that runs the manager.
void spawn_download_job(ManagerState& state, DownloadJob job);

// Removes the entries of jobs that have ended; the manager calls it before every command.
void prune_finished_jobs(ManagerState& state);

// Stops a job taken out of the table: aborts its task, which ends at its next wait together
// with its segment tasks and its progress forwarder, and closes its fence. The task ends once
// no write of the job is under way (a write handed to the blocking pool runs to its end);
// after it nothing of that job writes the store, the output file or the resume metadata. The
// job's own end is not waited for.
rt::Task<void> stop_job(ActiveJob& job);

// The same for several jobs at once: all are aborted and refused further writes first, then
// the writes still under way are waited for.
rt::Task<void> stop_jobs(std::vector<std::pair<std::string, ActiveJob>>& jobs);

}  // namespace vadm
