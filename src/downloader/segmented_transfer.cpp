#include "downloader/segmented_transfer.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/console.hpp"
#include "downloader/connection_groups.hpp"
#include "downloader/output_writes.hpp"
#include "downloader/resume_saver.hpp"
#include "downloader/segment_worker.hpp"
#include "platform/output_file.hpp"
#include "resume/resume_file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/spawn.hpp"

namespace vadm {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;

using SegmentHandle = rt::TaskHandle<Result<void>>;

const char* const kTotalTemplate =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {bytes}/{total_bytes} "
    "{bytes_per_sec} ETA:{eta} {msg}";
const char* const kSegmentTemplate =
    "Chunk {msg}: [{bar:30.magenta/blue}] {bytes}/{total_bytes} {bytes_per_sec}";

// The output file as the transfer found or made it.
struct PreparedOutput {
    OutputFilePtr file;
    bool created = false;      // by this run
    std::uint64_t length = 0;  // when it was opened
};

// Opens the output file, or creates it when it is missing, without changing it: its length is
// set only once the plan stands. A new download's output is created exclusively, so that a file
// that appeared at its path is never taken over.
rt::Task<Result<PreparedOutput>> prepare_output(const TransferRequest& request) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return stopped_error();
    }
    auto prepare = rt::run_blocking([path = request.output_file,
                                     new_output = request.new_output]() -> Result<PreparedOutput> {
        const std::string context = "Failed to open/create output file: " + path;
        auto file = new_output ? platform::OutputFile::create_new(path)
                               : platform::OutputFile::open_or_create(path);
        if (!file) {
            return std::move(file).error().context(context);
        }
        auto info = file->info();
        if (!info) {
            return std::move(info).error().context(context);
        }
        const bool created = file->created();
        return PreparedOutput{std::make_shared<const platform::OutputFile>(std::move(file).value()),
                              created, info->size};
    });
    co_return co_await std::move(prepare);
}

rt::Task<Result<void>> set_output_length(const TransferRequest& request, const OutputFilePtr& file,
                                         std::uint64_t length) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return stopped_error();
    }
    auto set = rt::run_blocking([path = request.output_file, file, length]() -> Result<void> {
        return file->set_length(length).context("Failed to set output file size: " + path);
    });
    co_return co_await std::move(set);
}

// Removes the output that this run created, while its path still names it: a download that
// fails before its first plan is saved leaves nothing behind.
rt::Task<void> remove_created_output(const TransferRequest& request, const OutputFilePtr& file) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return;
    }
    auto remove = rt::run_blocking([path = request.output_file, file] {
        auto written = file->info();
        auto named = platform::file_info(path);
        if (written && named && named->same_file(*written)) {
            std::error_code error;
            std::filesystem::remove(path, error);
        }
    });
    co_await std::move(remove);
}

rt::Task<Result<void>> save_fenced(const TransferRequest& request, ResumeFile& resume) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return stopped_error();
    }
    auto save = resume.save();
    co_return co_await std::move(save);
}

rt::Task<Result<void>> remove_metadata(const TransferRequest& request, const std::string& path) {
    auto pass = request.fence->enter();
    if (!pass) {
        co_return stopped_error();
    }
    auto remove = rt::run_blocking([path]() -> Result<void> {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            return {};
        }
        if (!std::filesystem::remove(path, error) && error) {
            return Error::from_code(error).context("Failed to remove metadata file: " + path);
        }
        return {};
    });
    co_return co_await std::move(remove);
}

bool is_abort_of_caller(const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
}

// The result of a segment task. An abort of the caller itself passes through as an exception.
rt::Task<Result<void>> join_segment(SegmentHandle& handle) {
    std::optional<Error> fault;
    try {
        auto join = handle.join();
        co_return co_await std::move(join);
    } catch (const boost::system::system_error& error) {
        if (is_abort_of_caller(error)) {
            throw;
        }
        fault = Error(error.what());
    } catch (const std::exception& error) {
        fault = Error(error.what());
    }
    co_return std::move(*fault).context("Download task failed");
}

// Lets go of the handles of the first tasks, in start order, that have succeeded: a plan of
// thousands of segments would otherwise keep every finished task's state until the end. The
// first of them that failed stays first, and its error is the result.
rt::Task<std::optional<Error>> let_go_of_succeeded(std::vector<SegmentHandle>& handles) {
    std::size_t succeeded = 0;
    std::optional<Error> failure;
    while (succeeded < handles.size() && handles[succeeded].is_finished()) {
        auto join = join_segment(handles[succeeded]);
        if (Result<void> result = co_await std::move(join); !result) {
            failure = std::move(result).error();
            break;
        }
        ++succeeded;
    }
    handles.erase(handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(succeeded));
    co_return failure;
}

// Stops a task that may still run and waits until it has ended.
template <class T>
rt::Task<void> stop_task(rt::TaskHandle<T>& handle) {
    handle.abort();
    try {
        auto join = handle.join();
        (void)co_await std::move(join);
    } catch (const boost::system::system_error& error) {
        if (is_abort_of_caller(error)) {
            throw;
        }
    } catch (const std::exception&) {
        // The task ended; how does not matter any more.
    }
}

// Stops the tasks that still run (the segments and the saver) and waits until each has
// ended, so that none of them writes after the transfer has returned.
rt::Task<void> stop_segments(std::vector<SegmentHandle>& handles, rt::TaskHandle<void>& saver) {
    for (const auto& handle : handles) {
        handle.abort();
    }
    for (auto& handle : handles) {
        auto stop = stop_task(handle);
        co_await std::move(stop);
    }
    auto stop = stop_task(saver);
    co_await std::move(stop);
}

// Metadata without a validator (a fresh plan, or a file that named none) takes the probe's, so
// that its next resume is checked against the version its new bytes come from.
void adopt_validator(ResumeMetadata& metadata, const std::optional<FileValidator>& validator) {
    if (!metadata.validator) {
        metadata.validator = validator;
    }
}

std::uint64_t resumed_bytes(const ResumeMetadata& metadata) {
    std::uint64_t sum = 0;
    for (const auto& segment : metadata.segments) {
        const std::uint64_t done = std::min(segment.downloaded, segment_length(segment));
        sum = done > std::numeric_limits<std::uint64_t>::max() - sum
                  ? std::numeric_limits<std::uint64_t>::max()
                  : sum + done;
    }
    return sum;
}

}  // namespace

std::uint64_t effective_connections(std::uint64_t file_size, std::uint64_t requested,
                                    std::uint64_t max_connections) {
    std::uint64_t cap = requested;
    if (file_size <= 5'242'879) {
        cap = 1;
    } else if (file_size < 52'428'800) {
        cap = 4;
    } else if (file_size < 524'288'000) {
        cap = 8;
    }
    return std::max<std::uint64_t>(std::min({requested, cap, max_connections}), 1);
}

std::size_t run_length(const std::vector<ResumeSegment>& segments,
                       const std::vector<std::size_t>& pending, std::size_t next,
                       std::uint64_t connections, std::size_t given) {
    if (next >= pending.size()) {
        return 0;
    }
    const std::uint64_t unclaimed = pending.size() - next;
    const std::uint64_t ways_at_all = std::max<std::uint64_t>(connections, 1);
    const std::uint64_t ways = given < ways_at_all ? ways_at_all - given : ways_at_all;
    // The plan's segments have one length, the last one excepted.
    const std::uint64_t each = std::max<std::uint64_t>(segment_length(segments[pending[next]]), 1);
    const std::uint64_t most = std::max<std::uint64_t>(kMostRunBytes / each, 1);
    const std::uint64_t share = std::min(unclaimed / ways + (unclaimed % ways != 0 ? 1 : 0), most);
    std::size_t length = 1;
    while (length < share && next + length < pending.size()) {
        const std::size_t index = pending[next + length];
        const ResumeSegment& before = segments[pending[next + length - 1]];
        const ResumeSegment& segment = segments[index];
        // One range covers the run: its segments must follow each other in the file, and only
        // the first may hold recorded bytes, which a range starting later leaves out.
        if (index != pending[next + length - 1] + 1 || segment.start != before.end + 1 ||
            segment.downloaded != 0) {
            break;
        }
        ++length;
    }
    return length;
}

Result<std::vector<ResumeSegment>> plan_segments(std::uint64_t file_size,
                                                 std::uint64_t chunk_size_bytes) {
    // Beyond kMaxPlanSegments segments of the chunk size, the segments grow instead (in whole
    // MiB); ceil(size / bound) cannot overflow, and neither can rounding it up to a MiB.
    const std::uint64_t bound = kMaxPlanSegments;
    const std::uint64_t shortest = file_size / bound + (file_size % bound != 0 ? 1 : 0);
    const std::uint64_t shortest_in_mib = (shortest + kMiB - 1) / kMiB * kMiB;
    const std::uint64_t length = std::max({chunk_size_bytes, kMiB, shortest_in_mib});
    std::vector<ResumeSegment> plan;
    for (std::uint64_t start = 0, id = 0; start < file_size; ++id) {
        const std::uint64_t end =
            length - 1 >= file_size - 1 - start ? file_size - 1 : start + length - 1;
        plan.push_back(ResumeSegment{id, start, end, 0, false});
        if (end == file_size - 1) {
            break;
        }
        start = end + 1;
    }
    if (plan.empty()) {
        return Error("Failed to create download chunks");
    }
    return plan;
}

rt::Task<Result<void>> download_segmented(const TransferRequest& request, std::uint64_t file_size) {
    auto prepare = prepare_output(request);
    Result<PreparedOutput> prepared = co_await std::move(prepare);
    if (!prepared) {
        co_return std::move(prepared).error();
    }
    const PreparedOutput output = std::move(prepared).value();
    const bool created_afresh = output.created;

    const std::uint64_t connections =
        effective_connections(file_size, request.requested_connections, request.max_connections);
    console_line("Effective connections: " + std::to_string(connections));
    console_line("Dynamic chunk size: " + std::to_string(request.chunk_size_bytes / kMiB) + " MB");

    const std::string metadata_path = metadata_path_for(request.output_file);
    std::optional<ResumeMetadata> loaded;
    if (created_afresh) {
        if (resume_metadata_exists(request.output_file)) {
            console_line(
                "Output file was missing. Its resume metadata is discarded; starting fresh.");
        }
    } else {
        auto load = load_resume_metadata(metadata_path, request.url, request.output_file, file_size,
                                         request.validator);
        Result<std::optional<ResumeMetadata>> found = co_await std::move(load);
        if (!found) {
            co_return std::move(found).error();
        }
        loaded = std::move(found).value();
        // Every plan gives the file its full length before any byte arrives: a file of another
        // length (cut by another program since) cannot hold the bytes the metadata counts.
        if (loaded && output.length != file_size) {
            console_line("Existing metadata does not match this download. Starting fresh.");
            loaded.reset();
        }
    }

    const bool fresh_plan = !loaded;
    if (fresh_plan) {
        // An empty file has nothing to fetch: its plan has no segments.
        std::vector<ResumeSegment> plan;
        if (file_size > 0) {
            auto planned = plan_segments(file_size, request.chunk_size_bytes);
            if (!planned) {
                co_return std::move(planned).error();
            }
            plan = std::move(planned).value();
        }
        loaded = ResumeMetadata{request.url, request.output_file, file_size,
                                request.chunk_size_bytes, std::move(plan)};
    }
    const std::uint64_t resumed = resumed_bytes(*loaded);
    const std::size_t segment_count = loaded->segments.size();
    std::vector<ResumeSegment> segments = loaded->segments;

    adopt_validator(*loaded, request.validator);
    auto metadata = std::make_shared<rt::AsyncMutex<ResumeMetadata>>(std::move(*loaded));
    auto resume = std::make_shared<ResumeFile>(metadata_path, metadata);
    if (fresh_plan) {
        auto save = save_fenced(request, *resume);
        if (auto saved = co_await std::move(save); !saved) {
            if (created_afresh) {
                auto remove = remove_created_output(request, output.file);
                co_await std::move(remove);
            }
            co_return std::move(saved).error();
        }
    }
    // Only now that the plan stands does the file get its length.
    auto size = set_output_length(request, output.file, file_size);
    if (auto sized = co_await std::move(size); !sized) {
        co_return std::move(sized).error();
    }

    console_line(std::string("Resume metadata: ") +
                 (resumed > 0 ? "found, continuing previous download" : "new download"));
    request.send_event(job_event::SizeKnown{file_size});
    request.send_event(job_event::BytesProgress{resumed, file_size, 0.0});

    // From here on every save syncs the output before it writes the metadata.
    resume->sync_before_saves(output.file);

    auto bars = request.bars ? request.bars : ProgressGroup::on_stderr();
    auto shared = std::make_shared<SegmentShared>();
    shared->request = std::make_shared<const TransferRequest>(request);
    shared->resume = resume;
    shared->saver = std::make_shared<ResumeSaver>(resume, shared->request);
    shared->file_size = file_size;
    shared->counter =
        std::make_shared<DownloadedCounter>(resumed, DownloadedCounter::Clock::now(), file_size,
                                            shared->request, request.clients.primary.executor());
    shared->total_bar = bars->add(kTotalTemplate, file_size, resumed, "Total");
    rt::Semaphore limiter(static_cast<std::size_t>(
        std::min<std::uint64_t>(connections, std::numeric_limits<std::size_t>::max())));

    console_line("Created/loaded " + std::to_string(segment_count) + " chunks");

    // Each segment task runs on the strand of the clients it sends with (one of the
    // download's connection groups, each on a transfer lane of the runtime): a chunk goes
    // from the connection to the file without a hand-off between threads. The saver works on
    // the job's own strand.
    auto groups = ConnectionGroups::build(request.clients, connections);
    auto saver = rt::spawn(request.clients.primary.executor(), ResumeSaver::run(shared->saver));
    std::vector<SegmentHandle> handles;
    // The first failure in start order, once it is known; it decides the result below.
    std::optional<Error> first_failure;
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!segment_is_complete(segments[i])) {
            pending.push_back(i);
        }
    }
    std::size_t given = 0;  // runs handed to tasks so far
    for (std::size_t next = 0; next < pending.size();) {
        auto acquire = limiter.acquire();
        rt::Semaphore::Permit permit = co_await std::move(acquire);
        std::optional<rt::Semaphore::Permit> place;
        if (request.budget) {
            auto wait = request.budget->connections.acquire();
            place.emplace(co_await std::move(wait));
        }
        if (shared->change->changed()) {
            break;  // what is still to come would be asked of another version
        }
        if (!first_failure) {
            auto release = let_go_of_succeeded(handles);
            first_failure = co_await std::move(release);
        }
        // Over HTTP/2 a run's one long stream is several times slower than a new stream for
        // each segment (at 50 ms round trip; eight ranged curls, one long stream each, fare no
        // better), so runs are for HTTP/1.x only.
        const std::size_t length =
            request.multiplexed ? 1 : run_length(segments, pending, next, connections, given);
        ++given;
        std::vector<RunSegment> run;
        run.reserve(length);
        for (std::size_t i = next; i < next + length; ++i) {
            const ResumeSegment& segment = segments[pending[i]];
            const std::uint64_t segment_size = segment_length(segment);
            run.push_back(RunSegment{
                segment.id,
                bars->add(kSegmentTemplate, segment_size,
                          std::min(segment.downloaded, segment_size), std::to_string(segment.id))});
        }
        next += length;
        SegmentTask task{shared, std::move(run), std::move(permit), groups.take(),
                         std::move(place)};
        const auto executor = task.seat.executor();
        handles.push_back(rt::spawn(executor, download_segment(std::move(task))));
        shared->change->watch(handles.back().aborter());
    }

    for (std::size_t i = 0; i < handles.size() && !first_failure; ++i) {
        auto join = join_segment(handles[i]);
        if (Result<void> result = co_await std::move(join); !result) {
            first_failure = std::move(result).error();
        }
    }
    if (first_failure) {
        auto stop = stop_segments(handles, saver);
        co_await std::move(stop);
        // A change decides, whichever task failed first: the others were stopped for it.
        if (auto changed = shared->change->error()) {
            co_return std::move(*changed);
        }
        co_return std::move(*first_failure);
    }
    handles.clear();
    auto stop = stop_task(saver);
    co_await std::move(stop);

    auto save = save_fenced(request, *resume);
    if (auto saved = co_await std::move(save); !saved) {
        co_return std::move(saved).error();
    }
    auto verify = verify_output(request, output.file, file_size);
    if (auto verified = co_await std::move(verify); !verified) {
        // The metadata counts every byte as written, but whatever is at the path now does not
        // hold them: a resume must fetch the file afresh instead of trusting those counts.
        auto forget = remove_metadata(request, metadata_path);
        (void)co_await std::move(forget);
        co_return std::move(verified).error();
    }
    shared->total_bar->finish_with_message("Download complete");
    request.send_event(job_event::JobDone{});
    console_line("Download complete: " + request.output_file);

    auto remove = remove_metadata(request, metadata_path);
    co_return co_await std::move(remove);
}

}  // namespace vadm
