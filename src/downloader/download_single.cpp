/*
 * Runs the single-connection transfer. It sends one GET through the client pair and creates the
 * output file, then takes each body chunk the stall watch hands out and writes it at the running
 * offset, sending a progress event per chunk. After the body ends it flushes the file and checks
 * that the path still names the written file at the expected size before reporting the job done.
 * The create, each write and the flush first enter request.fence, so a closed fence turns that
 * step into the stopped error.
 */
#include "downloader/download_single.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/console.hpp"
#include "downloader/http_fallback.hpp"
#include "downloader/output_writes.hpp"
#include "downloader/stall_watch.hpp"
#include "platform/output_file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/time.hpp"

namespace vadm {
namespace {

// Bar layout for this transfer; the bar is given the probe's size as it stands, which may be
// absent.
const char* const kSingleTemplate =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {bytes}/{total_bytes} ({eta})";

// The fence pass stays held in the coroutine frame until the blocking create has returned, so a
// close of the fence cannot slip in between the check and the create.
rt::Task<Result<OutputFilePtr>> create_output(const TransferRequest& request) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return stopped_error();
    }
    // A new download's file is made where nothing was; a file that appeared there meanwhile
    // is not its own to empty.
    auto create = rt::run_blocking(
        [path = request.output_file, new_output = request.new_output]() -> Result<OutputFilePtr> {
            auto file = new_output ? platform::OutputFile::create_new(path)
                                   : platform::OutputFile::create_truncated(path);
            if (!file) {
                return std::move(file).error().context("Failed to create output file: " + path);
            }
            // The file is shared as const so that each later write, flush and verify task can hold
            // it while it runs on a blocking thread.
            return std::make_shared<const platform::OutputFile>(std::move(file).value());
        });
    co_return co_await std::move(create);
}

}  // namespace

rt::Task<Result<void>> download_single(const TransferRequest& request, const ProbeResult& probe) {
    http::OutgoingRequest outgoing;
    outgoing.kind = http::RequestKind::SingleDownload;
    outgoing.url = request.url;
    // The body's chunks are limited one by one below instead of by the total time-out.
    outgoing.total_limit = false;
    auto send = http::send_with_fallback(request.clients, request.request_headers, outgoing);
    Result<http::Response> sent = co_await std::move(send);
    if (!sent) {
        co_return std::move(sent).error();
    }
    http::Response& response = sent.value();
    // send_with_fallback returns any reply that has a head, whatever its status, so a status that
    // is not a success ends the transfer here without trying the other client.
    if (!response.is_success()) {
        co_return Error("Download failed with status: " + response.status_text());
    }

    // An unknown size goes out as total 0, both in SizeKnown and in every BytesProgress, while the
    // bar below gets the optional itself.
    const std::uint64_t total = probe.size.value_or(0);
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t downloaded = 0;
    request.send_event(job_event::SizeKnown{total});

    auto bars = request.bars ? request.bars : ProgressGroup::on_stderr();
    auto bar = bars->add(kSingleTemplate, probe.size, 0, "");

    auto create = create_output(request);
    Result<OutputFilePtr> file = co_await std::move(create);
    if (!file) {
        co_return std::move(file).error();
    }

    // Each next() waits at most stall_timeout_secs. An empty optional means that wait ran out, a
    // failed chunk is a read error, and an ok chunk without a value is the end of the body.
    StallWatch watch(response, rt::wait_of_seconds(request.stall_timeout_secs));
    while (true) {
        auto wait = watch.next();
        std::optional<StallWatch::Chunk> got = co_await std::move(wait);
        if (!got) {
            co_return Error("No data received for " + std::to_string(request.stall_timeout_secs) +
                            " seconds")
                .context("Failed reading download stream");
        }
        if (!got->ok()) {
            co_return std::move(*got).error().context("Failed reading download stream");
        }
        if (!got->value()) {
            break;
        }
        std::string chunk = std::move(*got->value());
        // The length is read here because write_output_at moves the chunk's bytes out of `chunk`.
        const std::uint64_t length = chunk.size();
        auto write = write_output_at(request, file.value(), downloaded, chunk);
        if (auto written = co_await std::move(write); !written) {
            co_return std::move(written).error().context("Failed writing to " +
                                                         request.output_file);
        }
        // The offset advances only after a successful write, so `downloaded` is always where the
        // next chunk belongs.
        downloaded += length;
        bar->inc(length);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Average speed since the request was answered: 5,000,000 bytes after 2.0 s gives
        // 2,500,000 bytes/s. The guard keeps a chunk arriving within the same clock reading from
        // dividing by zero.
        const double speed = seconds > 0.0 ? static_cast<double>(downloaded) / seconds : 0.0;
        request.send_event(job_event::BytesProgress{downloaded, total, speed});
    }

    // A failed flush ends the transfer before the file is verified.
    auto flush = flush_output(request, file.value());
    if (auto flushed = co_await std::move(flush); !flushed) {
        co_return std::move(flushed).error();
    }
    // Complete only when the file is there and whole: the size the server told, else all that
    // was written.
    auto verify = verify_output(request, file.value(), probe.size.value_or(downloaded));
    if (auto verified = co_await std::move(verify); !verified) {
        co_return std::move(verified).error();
    }
    bar->finish_with_message("Download complete");
    request.send_event(job_event::JobDone{});
    console_line("Download complete: " + request.output_file);
    co_return Result<void>{};
}

}  // namespace vadm
