#pragma once

#include <memory>

#include "config/config.hpp"
#include "download_store/download_record.hpp"
#include "downloader/descriptor_budget.hpp"
#include "downloader/progress_bars.hpp"
#include "downloader/progress_forwarder.hpp"
#include "http/http_client.hpp"
#include "messages/messages.hpp"
#include "runtime/abort_fence.hpp"
#include "runtime/task.hpp"

namespace vadm {

// What a job takes besides the download itself; the defaults are those of a running system.
struct JobOptions {
    // The base of both clients' settings; tests trust their own certificate authority or
    // shorten the time-outs here (the protocol version is set per client).
    http::ClientOptions client_options;
    // The terminal bars; standard error when none is given.
    std::shared_ptr<ProgressGroup> bars;
    ForwarderOptions forwarder;
    // Where the download waits for its place among those running, and its segment
    // connections for theirs; none: no bound.
    SharedDescriptorBudget budget;
};

// Carries out one download from start to end: starts its progress forwarder, builds the two
// clients, probes the server, runs the segmented or the single-connection transfer, and
// records the outcome ("Completed" or "Failed") in the store with its events.
//
// To pause or cancel, whoever spawned it aborts its task and then closes `fence`: every write
// of the job and of the tasks it started (output file, resume metadata, store) passes the
// fence, so once close() has returned, nothing of the job writes again. The job's segment
// tasks and its forwarder end with it.
rt::Task<void> run_download_job(DownloadJob job, Config settings, UiEventSender ui_events,
                                SharedStore store, std::shared_ptr<rt::AbortFence> fence);

rt::Task<void> run_download_job(DownloadJob job, Config settings, UiEventSender ui_events,
                                SharedStore store, std::shared_ptr<rt::AbortFence> fence,
                                JobOptions options);

}  // namespace vadm
