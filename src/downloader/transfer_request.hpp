#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "download_store/download_record.hpp"
#include "downloader/descriptor_budget.hpp"
#include "downloader/http_fallback.hpp"
#include "downloader/progress_bars.hpp"
#include "messages/messages.hpp"
#include "resume/file_validator.hpp"
#include "runtime/abort_fence.hpp"

namespace vadm {

// What a download job hands to its transfer and to every segment task: the download, its
// filtered headers, the job's two clients (copies share their connection pools) and the
// settings that act inside the transfer.
struct TransferRequest {
    std::string url;
    std::string output_file;
    RequestHeaders request_headers;  // filtered
    http::ClientPair clients;
    std::uint64_t requested_connections = 1;
    std::uint64_t max_connections = 1;
    std::uint64_t chunk_size_bytes = 0;
    std::uint64_t stall_timeout_secs = 20;
    std::uint64_t retry_count = 1;
    std::uint64_t retry_delay_secs = 1;
    // When absent, no JobEvent is sent.
    std::optional<JobEventSender> job_events;
    // Every write of the transfer (output file, resume metadata) passes this fence for its
    // whole duration, so that nothing is written once whoever aborted the job has closed it.
    std::shared_ptr<rt::AbortFence> fence = std::make_shared<rt::AbortFence>();
    // The terminal bars of the transfer (drawn only on a terminal).
    std::shared_ptr<ProgressGroup> bars;
    // The output must not exist yet and is created exclusively (DownloadJob::new_output).
    bool new_output = false;
    // The version of the file the probe saw; every segment reply must be of it.
    std::optional<FileValidator> validator;
    // Segment connections wait here for their place beside every other download's; none: no
    // bound.
    SharedDescriptorBudget budget;
    // The probe's reply came over HTTP/2 (or later): segments are asked for one by one, each
    // a new stream of a connection already open, rather than in runs.
    bool multiplexed = false;

    void send_event(JobEvent event) const {
        if (job_events) {
            job_events->send(std::move(event));
        }
    }
};

// The error of a write refused because the job was stopped; nobody reports it, since the job's
// outcome is refused by the same fence.
[[nodiscard]] inline Error stopped_error() {
    return Error("The download was stopped");
}

}  // namespace vadm
