#include "downloader/download_job.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/console.hpp"
#include "download_store/records.hpp"
#include "downloader/download_single.hpp"
#include "downloader/file_change.hpp"
#include "downloader/http_fallback.hpp"
#include "downloader/probe.hpp"
#include "downloader/segmented_transfer.hpp"
#include "downloader/transfer_request.hpp"
#include "http/http_headers.hpp"
#include "messages/list_events.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/strand.hpp"

namespace vadm {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;

std::uint64_t saturating_mib(std::uint64_t mib) {
    return mib > std::numeric_limits<std::uint64_t>::max() / kMiB
               ? std::numeric_limits<std::uint64_t>::max()
               : mib * kMiB;
}

bool is_abort(const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
}

// The single-connection transfer with copies of what it reads, so that it may outlive an
// aborted job until its next wait.
rt::Task<Result<void>> single_of_own(std::shared_ptr<const TransferRequest> request,
                                     ProbeResult probe) {
    auto single = download_single(*request, probe);
    co_return co_await std::move(single);
}

// Probes the server and runs the transfer the answers call for. The request takes the version
// of the file the probe saw.
rt::Task<Result<void>> probe_and_transfer(TransferRequest& request) {
    auto probe = probe_server(request.clients, request.url, request.request_headers);
    Result<ProbeResult> probed = co_await std::move(probe);
    if (!probed) {
        co_return std::move(probed).error();
    }
    const ProbeResult answer = probed.value();
    request.validator = answer.validator;
    request.multiplexed =
        answer.protocol == http::Protocol::Http2 || answer.protocol == http::Protocol::Http3;
    console_line(answer.size ? "File size: " + format_size(*answer.size)
                             : std::string("File size: unknown"));
    console_line(std::string("Range supported: ") + (answer.range_supported ? "true" : "false"));

    if (answer.range_supported && request.requested_connections >= 2) {
        if (!answer.size) {
            co_return Error("Range is supported, but file size could not be determined");
        }
        console_line("Using segmented concurrent download with resume support...");
        auto segmented = download_segmented(request, *answer.size);
        co_return co_await std::move(segmented);
    }
    console_line("Using normal single-connection download...");
    // On the clients' strand, as segment tasks run: each chunk goes from its connection to the
    // file on the lane's thread, where waiting for it on the shared workers would hand every
    // chunk to another thread (and that one wake others).
    auto single =
        rt::spawn(request.clients.primary.executor(),
                  single_of_own(std::make_shared<const TransferRequest>(request), answer));
    auto join = single.join();
    co_return co_await std::move(join);
}

// A transfer that found the server's file changed under it starts over once: the new probe
// names the new version, whose validator no longer matches the stored metadata, so the plan is
// made afresh. A file that changes again fails the download.
rt::Task<Result<void>> transfer_one_version(TransferRequest& request) {
    auto first = probe_and_transfer(request);
    Result<void> result = co_await std::move(first);
    if (result || !is_file_change(result.error())) {
        co_return result;
    }
    console_line("The file changed on the server during the download. Starting over...");
    // The first pass made the output, which is this download's own from now on.
    request.new_output = false;
    auto again = probe_and_transfer(request);
    co_return co_await std::move(again);
}

// Guards against a fault escaping the transfer: it fails the download instead of the task.
// An abort passes through.
rt::Task<Result<void>> transfer_guarded(TransferRequest& request) {
    std::optional<Error> fault;
    try {
        auto run = transfer_one_version(request);
        co_return co_await std::move(run);
    } catch (const boost::system::system_error& error) {
        if (is_abort(error)) {
            throw;
        }
        fault = Error(error.what());
    } catch (const std::exception& error) {
        fault = Error(error.what());
    }
    co_return std::move(*fault).context("Download task failed");
}

// Lets the forwarder apply the events queued before the outcome, so that no late progress
// lands on the record after it.
rt::Task<void> drain_forwarder(rt::TaskHandle<void>& forwarder) {
    try {
        auto join = forwarder.join();
        co_await std::move(join);
    } catch (const boost::system::system_error& error) {
        if (is_abort(error)) {
            throw;
        }
    } catch (const std::exception&) {
        // A forwarder that failed has nothing left to apply.
    }
}

rt::Task<void> record_outcome(const DownloadJob& job, const Result<void>& result,
                              const UiEventSender& ui_events, const SharedStore& store,
                              rt::AbortFence& fence) {
    {
        auto lock = store->lock();
        auto guard = co_await std::move(lock);
        auto pass = fence.enter();
        if (!pass) {
            co_return;  // paused or cancelled: the record is no longer the job's
        }
        if (result) {
            set_record_status(guard->downloads, job.id, DownloadStatus::Completed, std::nullopt);
            if (DownloadRecord* record = guard->downloads.find(job.id)) {
                record->downloaded_bytes = record->total_bytes;
                record->speed_bps = 0.0;
            }
        } else {
            set_record_status(guard->downloads, job.id, DownloadStatus::Failed,
                              result.error().message());
        }
        store->save_soon(guard);
        send_change(ui_events, record_changed(guard->downloads, job.id));
    }
    if (result) {
        ui_events.send(ui_event::Finished{job.id});
        ui_events.send(ui_event::Status{"Download completed: " + job.output_file});
    } else {
        ui_events.send(ui_event::Failed{job.id, result.error().message()});
    }
}

}  // namespace

rt::Task<void> run_download_job(DownloadJob job, Config settings, UiEventSender ui_events,
                                SharedStore store, std::shared_ptr<rt::AbortFence> fence) {
    return run_download_job(std::move(job), std::move(settings), std::move(ui_events),
                            std::move(store), std::move(fence), JobOptions{});
}

rt::Task<void> run_download_job(DownloadJob job, Config settings, UiEventSender ui_events,
                                SharedStore store, std::shared_ptr<rt::AbortFence> fence,
                                JobOptions options) {
    ui_events.send(ui_event::Status{"Starting download: " + job.url});

    // The clients (and with them the transfers, which share the clients' strand) work on a
    // lane of their own, and so does the forwarder: the progress a transfer reports then
    // reaches it on the thread that read the chunk, where the shared workers would be woken
    // for every report.
    const rt::Strand lane = rt::strand_of(rt::Runtime::current()->lane_executor());
    auto channel = rt::make_channel<JobEvent>();
    // Owned by this frame: an abort of the job aborts the forwarder with it.
    rt::TaskHandle<void> forwarder =
        rt::spawn(lane, forward_job_events(job.id, std::move(channel.second), store, ui_events,
                                           fence, std::move(options.forwarder)));

    std::optional<Result<void>> result;
    {
        // Held until the transfer ends, before the first descriptor of the download is opened.
        std::optional<rt::Semaphore::Permit> place;
        if (options.budget) {
            auto acquire = options.budget->downloads.acquire();
            place.emplace(co_await std::move(acquire));
        }
        const std::uint64_t requested = job.connections.value_or(settings.default_connections);
        RequestHeaders headers = http::filter_request_headers(job.request_headers);
        auto clients = http::build_client_pair(lane, options.client_options);
        if (!clients) {
            result = std::move(clients).error().context("Failed to create downloader");
        } else {
            console_line("Preparing download...");
            console_line("URL: " + job.url);
            console_line("Output: " + job.output_file);
            console_line("Requested connections: " + std::to_string(requested));
            if (!headers.empty()) {
                console_line("Using " + std::to_string(headers.size()) +
                             " browser-provided request headers");
            }
            std::optional<TransferRequest> request(TransferRequest{
                job.url, job.output_file, std::move(headers), std::move(clients).value(), requested,
                settings.max_connections, saturating_mib(settings.chunk_size_mb),
                settings.stall_timeout_secs, settings.retry_count, settings.retry_delay_secs,
                std::move(channel.first), fence, options.bars, job.new_output, std::nullopt,
                options.budget});
            auto transfer = transfer_guarded(*request);
            result = co_await std::move(transfer);
            // Gone with the request: the job's own sender of the job-event queue.
            request.reset();
        }
    }
    {
        // Without a sender left, the queue ends once the forwarder has drained it.
        auto sender = std::move(channel.first);
    }
    auto drain = drain_forwarder(forwarder);
    co_await std::move(drain);

    auto outcome = record_outcome(job, *result, ui_events, store, *fence);
    co_await std::move(outcome);
}

}  // namespace vadm
