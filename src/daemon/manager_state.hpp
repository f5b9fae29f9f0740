#pragma once

#include "common/result.hpp"
#include "config/config.hpp"
#include "daemon/job_table.hpp"
#include "download_store/download_record.hpp"
#include "downloader/descriptor_budget.hpp"
#include "http/trust_store.hpp"
#include "messages/messages.hpp"
#include "runtime/task.hpp"

namespace vadm {

// What the manager task owns. The store is shared with the jobs and their progress
// forwarders behind its async mutex; everything else is the manager's alone.
struct ManagerState {
    Config settings;  // replaced only by SaveSettings; each job gets a copy when it starts
    CommandReceiver commands;
    UiEventSender ui_events;
    SharedStore store;
    JobTable active_jobs;
    // Shared by every job the manager starts.
    SharedDescriptorBudget budget;
    std::shared_ptr<http::TrustStores> trust_stores;
};

// Start-up: reads "downloads.json" (an empty list when there is none), turns the records left
// "Running" by the last run into "Paused" with speed 0 and saves once when any changed, puts
// the store behind its mutex and builds the manager's state with an empty job table. Fails
// when the data folder cannot be found, the file cannot be read or parsed, or the save after
// the recovery fails; nothing is written then.
[[nodiscard]] rt::Task<Result<ManagerState>> load_manager_state(Config settings,
                                                                CommandReceiver commands,
                                                                UiEventSender ui_events);

}  // namespace vadm
