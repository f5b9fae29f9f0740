#include "downloader/segment_worker.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "common/console.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "downloader/http_fallback.hpp"
#include "downloader/output_writes.hpp"
#include "downloader/stall_watch.hpp"
#include "platform/output_file.hpp"
#include "runtime/blocking.hpp"
#include "runtime/time.hpp"

namespace vadm {
namespace {

// A task asks for a save of the metadata file once it has written more than this since it
// last asked.
constexpr std::uint64_t kSaveAfterBytes = 1'048'575;

// A task has the system start writing its bytes to storage every so often. Otherwise they
// wait in memory for the next save's sync (or the end's), and the disk, idle until then,
// makes the download wait for all of them at once.
constexpr std::uint64_t kWritebackAfterBytes = 4 * 1'048'576;
// Writeback is started for whole blocks of this size only: a block whose tail the next chunk
// writes would be written twice, and on storage that keeps pages stable while they are
// written, that next write would wait for it.
constexpr std::uint64_t kWritebackAlignment = 65'536;

// Starts writeback of the bytes from `from` up to `upto` (rounded down to whole blocks) and
// gives the first byte not yet handed over.
std::uint64_t start_writeback(const platform::OutputFile& file, std::uint64_t from,
                              std::uint64_t upto) {
    const std::uint64_t aligned = upto - upto % kWritebackAlignment;
    if (aligned <= from) {
        return from;
    }
    file.start_writeback(from, aligned - from);
    return aligned;
}

std::string text(std::uint64_t value) {
    return std::to_string(value);
}

// The run's segments as the shared metadata has them now; nothing when one of them is missing.
rt::Task<std::optional<std::vector<ResumeSegment>>> read_run(const SharedResumeMetadata& metadata,
                                                             const std::vector<RunSegment>& run) {
    auto lock = metadata->lock();
    auto guard = co_await std::move(lock);
    std::vector<ResumeSegment> segments;
    segments.reserve(run.size());
    for (const RunSegment& one : run) {
        const ResumeSegment* segment = find_segment(*guard, one.id);
        if (segment == nullptr) {
            co_return std::nullopt;
        }
        segments.push_back(*segment);
    }
    co_return segments;
}

// Records a written chunk in the shared metadata (record_segment_progress; the worker's step
// after every chunk) if its lock is free now, and gives the bytes the segment's count took;
// nothing when the lock was taken. A task that queued for the lock instead would not be
// reading when its connection's next piece came, and the connection would pause; and since
// the lock is handed on by a post, every task of the download that came meanwhile would queue
// behind it. So bytes that find the lock taken are recorded with a later chunk's. A save in
// between leaves them out, which only means fetching them again after a crash; an attempt
// that fails before a later chunk loses them, and the next attempt fetches them again.
Result<std::optional<std::uint64_t>> try_record(const SharedResumeMetadata& metadata,
                                                std::uint64_t id, std::uint64_t bytes) {
    auto guard = metadata->try_lock();
    if (!guard) {
        return std::optional<std::uint64_t>();
    }
    const ResumeSegment* segment = find_segment(**guard, id);
    const std::uint64_t before = segment != nullptr ? segment->downloaded : 0;
    if (auto recorded = record_segment_progress(**guard, id, bytes); !recorded) {
        return std::move(recorded).error();
    }
    return std::optional<std::uint64_t>(segment->downloaded - before);
}

// Records a finished segment (the worker's step after its last byte): finishes it in memory,
// counts the bytes that only this records and asks the resume saver for the save that brings
// it to disk with the download's next save.
rt::Task<Result<void>> finish_segment(const SegmentShared& shared, std::uint64_t id) {
    if (shared.request->fence->is_closed()) {
        co_return stopped_error();
    }
    auto record = record_segment_complete(shared.resume->metadata(), id);
    Result<std::uint64_t> recorded = co_await std::move(record);
    if (!recorded) {
        co_return std::move(recorded).error();
    }
    shared.counter->add(recorded.value());
    co_return shared.saver->request();
}

// A reply that stands for the file (a 2xx) but is not of the version the download's bytes
// come from: its bytes would make a mix of two versions. Error replies are judged by their
// status instead.
std::optional<Error> other_version(const TransferRequest& request, std::uint64_t id,
                                   const http::Response& response) {
    if (!request.validator || !response.is_success()) {
        return std::nullopt;
    }
    const FileValidator& expected = *request.validator;
    const std::string_view header = validator_header(expected.kind);
    const auto got = response.header(header);
    if (is_same_version(expected, got)) {
        return std::nullopt;
    }
    return Error("Segment " + text(id) +
                 " got a reply of another version of the file: " + std::string(header) + " " +
                 (got ? to_valid_utf8(*got) : "none") + " instead of " + expected.value);
}

// The first byte of a segment not yet recorded; past its end once the segment is whole.
std::uint64_t first_missing(const ResumeSegment& segment) {
    return segment.downloaded > std::numeric_limits<std::uint64_t>::max() - segment.start
               ? std::numeric_limits<std::uint64_t>::max()
               : segment.start + segment.downloaded;
}

// Records bytes that were written but found the metadata busy on the way, waiting for it: an
// attempt that ends keeps what it wrote, so that the next one asks from the byte after it.
rt::Task<Result<void>> record_held_back(const SegmentShared& shared, std::uint64_t id,
                                        std::uint64_t bytes) {
    if (bytes == 0) {
        co_return Result<void>{};
    }
    std::uint64_t added = 0;
    {
        auto lock = shared.resume->metadata()->lock();
        auto guard = co_await std::move(lock);
        const ResumeSegment* segment = find_segment(*guard, id);
        const std::uint64_t before = segment != nullptr ? segment->downloaded : 0;
        if (auto recorded = record_segment_progress(*guard, id, bytes); !recorded) {
            co_return std::move(recorded).error();
        }
        added = segment->downloaded - before;
    }
    shared.counter->add(added);
    co_return Result<void>{};
}

// Finishes the segment at `index` of the run: in memory, on its bar and in the counter; the
// save that records it is asked for.
rt::Task<Result<void>> finish_run_segment(const SegmentTask& task, std::size_t index) {
    auto finish = finish_segment(*task.shared, task.run[index].id);
    Result<void> finished = co_await std::move(finish);
    if (finished) {
        task.run[index].bar->finish_with_message(text(task.run[index].id) + " done");
    }
    co_return finished;
}

// Where one attempt on a run stands while its reply comes in.
struct RunProgress {
    std::size_t current = 0;       // the segment of the run the next byte belongs to
    std::uint64_t position = 0;    // the next byte of the file
    std::uint64_t unrecorded = 0;  // of the segment at `current`: written, not yet recorded
};

// Reads the reply's body up to byte `until`, writing each chunk at its place and recording its
// bytes under the segments they belong to; a segment whose last byte has come is finished at
// once. A request still running at `age_limit` ends with the chunk that completes its next
// segment, with success, so that a long run never meets the client's total time-out while it
// goes well: the rest is asked for with a new request.
rt::Task<Result<void>> receive_run(const SegmentTask& task,
                                   const std::vector<ResumeSegment>& segments,
                                   http::Response& response, const platform::OutputFile& file,
                                   std::uint64_t until, rt::Clock::time_point age_limit,
                                   RunProgress& progress) {
    const SegmentShared& shared = *task.shared;
    const TransferRequest& request = *shared.request;
    // The first byte of the segment under way that this attempt asked for.
    std::uint64_t asked_from = progress.position;
    StallWatch watch(response, rt::wait_of_seconds(request.stall_timeout_secs));
    std::uint64_t since_save = 0;
    std::uint64_t written_back = progress.position;
    while (progress.position <= until) {
        const std::uint64_t at = task.run[progress.current].id;
        auto wait = watch.next();
        std::optional<StallWatch::Chunk> got = co_await std::move(wait);
        if (!got) {
            co_return Error("Segment " + text(at) + " stalled for " +
                            text(request.stall_timeout_secs) + " seconds");
        }
        if (!got->ok()) {
            co_return std::move(*got).error().context("Error reading stream for segment " +
                                                      text(at));
        }
        if (!got->value()) {
            break;  // the body ended
        }
        std::string chunk = std::move(*got->value());
        // A server that sends past the range asked for would write into another task's
        // segments.
        const std::uint64_t room = until - progress.position + 1;
        if (chunk.size() > room) {
            chunk.resize(static_cast<std::size_t>(room));
        }
        const std::uint64_t length = chunk.size();
        if (length == 0) {
            continue;
        }
        if (auto written = write_output_now(request, file, progress.position, chunk); !written) {
            co_return std::move(written).error().context("Failed writing segment " + text(at));
        }
        response.recycle(std::move(chunk));

        // The chunk may run over the end of one segment into the next: each part is recorded
        // under its own segment, and a segment whose last byte has come is finished at once.
        bool segment_ended = false;
        for (std::uint64_t left = length; left > 0;) {
            const ResumeSegment& now = segments[progress.current];
            const std::uint64_t part = std::min(left, now.end - progress.position + 1);
            progress.position += part;
            left -= part;
            since_save += part;
            progress.unrecorded += part;
            task.run[progress.current].bar->inc(part);
            shared.total_bar->inc(part);
            if (progress.position <= now.end) {
                auto recorded = try_record(shared.resume->metadata(), now.id, progress.unrecorded);
                if (!recorded) {
                    co_return std::move(recorded).error();
                }
                // Counted once recorded: bytes that a failed attempt loses are fetched again
                // and would otherwise count twice.
                if (recorded.value()) {
                    progress.unrecorded = 0;
                    shared.counter->add(*recorded.value());
                }
                continue;
            }
            // Completing it records (and counts) its bytes not yet recorded; its save syncs
            // the file first (ResumeSaver).
            auto finish = finish_run_segment(task, progress.current);
            if (auto finished = co_await std::move(finish); !finished) {
                co_return finished;
            }
            progress.unrecorded = 0;
            since_save = 0;
            ++progress.current;
            if (progress.current < segments.size()) {
                asked_from = segments[progress.current].start;
            }
            segment_ended = true;
        }

        if (progress.position - written_back >= kWritebackAfterBytes) {
            written_back = start_writeback(file, written_back, progress.position);
        }
        if (since_save > kSaveAfterBytes) {
            if (auto asked = shared.saver->request(); !asked) {
                co_return asked;
            }
            since_save = 0;
        }
        if (segment_ended && progress.position <= until && rt::Clock::now() >= age_limit) {
            (void)start_writeback(file, written_back, progress.position);
            co_return Result<void>{};
        }
    }

    (void)start_writeback(file, written_back, progress.position);
    if (progress.position <= until) {
        // Marking it complete now would leave a hole in a file reported as complete; the next
        // attempt continues from the bytes recorded.
        const std::uint64_t end = segments[progress.current].end;
        co_return Error("Segment " + text(task.run[progress.current].id) +
                        " ended early: received " + text(progress.position - asked_from) + " of " +
                        text(end - asked_from + 1) + " bytes");
    }
    // Every byte is here and recorded. Reading on to the body's end lets the client keep the
    // connection for the next request; a reply that goes on past the range is cut off.
    auto wait = watch.next();
    (void)co_await std::move(wait);
    co_return Result<void>{};
}

// One ranged GET from the first byte of the run not yet recorded (in the segment at `current`)
// to the run's last byte, written at its place; `current` follows the segments as they
// complete. `segments` holds the run's segments as they stood when the attempt began.
rt::Task<Result<void>> run_attempt(const SegmentTask& task,
                                   const std::vector<ResumeSegment>& segments,
                                   std::size_t& current) {
    const SegmentShared& shared = *task.shared;
    const TransferRequest& request = *shared.request;
    const ResumeSegment& segment = segments[current];
    const std::uint64_t id = segment.id;

    const std::uint64_t first = first_missing(segment);
    if (first > segment.end) {
        auto finish = finish_run_segment(task, current);
        Result<void> finished = co_await std::move(finish);
        if (finished) {
            ++current;
        }
        co_return finished;
    }
    const std::uint64_t last = segments.back().end;

    http::OutgoingRequest outgoing;
    outgoing.kind = http::RequestKind::Segment;
    outgoing.url = request.url;
    outgoing.range = "bytes=" + text(first) + "-" + text(last);
    outgoing.segment_id = id;
    outgoing.total_limit = true;
    if (request.validator) {
        outgoing.if_range = if_range_value(*request.validator);
    }
    const auto age_limit =
        rt::Clock::now() + task.seat.clients().primary.options().total_timeout / 2;
    auto send = http::send_with_fallback(task.seat.clients(), request.request_headers, outgoing);
    Result<http::Response> sent = co_await std::move(send);
    if (!sent) {
        co_return std::move(sent).error();
    }
    http::Response& response = sent.value();
    if (auto other = other_version(request, id, response)) {
        shared.change->report(*other);
        co_return std::move(*other);
    }
    if (response.status() != 206) {
        co_return Error("Segment " + text(id) + " failed. Expected 206 Partial Content, got " +
                        response.status_text());
    }
    // Bytes of another part of the file written here would be recorded as this segment's.
    const auto content_range = response.header("Content-Range");
    const auto reply = content_range ? content_range_bytes(*content_range) : std::nullopt;
    if (!reply || reply->first != first) {
        co_return Error("Segment " + text(id) + " failed. Expected Content-Range from byte " +
                        text(first) + ", got " +
                        (content_range ? to_valid_utf8(*content_range) : "none"));
    }
    // A server may give less of the file than asked for in one reply. When it gives at least
    // the rest of this segment, the reply is taken as far as it goes and the rest is asked for
    // next; a reply that stops inside this segment fails the attempt, as a body that ends
    // early does.
    std::uint64_t until = last;
    if (reply->last && *reply->last < last && *reply->last >= segment.end) {
        until = *reply->last;
    }

    auto open = open_existing_output(request.output_file);
    Result<OutputFilePtr> file = co_await std::move(open);
    if (!file) {
        co_return std::move(file).error().context("Failed to open output file: " +
                                                  request.output_file);
    }

    RunProgress progress{current, first, 0};
    auto receive = receive_run(task, segments, response, *file.value(), until, age_limit, progress);
    Result<void> received = co_await std::move(receive);
    current = progress.current;
    if (current < task.run.size()) {
        auto keep = record_held_back(shared, task.run[current].id, progress.unrecorded);
        if (auto kept = co_await std::move(keep); !kept && received) {
            received = std::move(kept);
        }
    }
    co_return received;
}

}  // namespace

void DownloadedCounter::add(std::uint64_t bytes) {
    if (bytes == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    downloaded_ += bytes;
    if (!request_->job_events) {
        return;
    }
    const auto now = Clock::now();
    if (downloaded_ >= file_size_ || now - last_report_ >= kReportEvery) {
        report(now);
        return;
    }
    if (report_due_) {
        return;
    }
    report_due_ = true;
    timer_.expires_at(last_report_ + kReportEvery);
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self) {
            return;
        }
        std::lock_guard self_lock(self->mutex_);
        if (self->report_due_) {
            self->report(Clock::now());
        }
    });
}

void DownloadedCounter::report(Clock::time_point now) {
    report_due_ = false;
    last_report_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double speed = seconds > 0.0 ? static_cast<double>(downloaded_) / seconds : 0.0;
    request_->job_events->send(job_event::BytesProgress{downloaded_, file_size_, speed});
}

std::uint64_t DownloadedCounter::downloaded() const {
    std::lock_guard lock(mutex_);
    return downloaded_;
}

std::optional<ContentRangeBytes> content_range_bytes(std::string_view value) {
    value = trim_view(value);
    constexpr std::string_view unit = "bytes";
    if (value.size() <= unit.size() || ascii_lower(value.substr(0, unit.size())) != unit) {
        return std::nullopt;
    }
    value.remove_prefix(unit.size());
    const std::size_t digits = value.find_first_not_of(" \t");
    if (digits == std::string_view::npos || digits == 0) {
        return std::nullopt;
    }
    value.remove_prefix(digits);
    ContentRangeBytes bytes;
    const char* const stop = value.data() + value.size();
    const auto [dash, error] = std::from_chars(value.data(), stop, bytes.first);
    if (error != std::errc() || dash == value.data() || dash == stop || *dash != '-') {
        return std::nullopt;
    }
    std::uint64_t last = 0;
    const auto [slash, last_error] = std::from_chars(dash + 1, stop, last);
    if (last_error == std::errc() && slash != dash + 1 && slash != stop && *slash == '/' &&
        last >= bytes.first) {
        bytes.last = last;
    }
    return bytes;
}

rt::Task<Result<void>> download_segment(SegmentTask task) {
    const SegmentShared& shared = *task.shared;
    const TransferRequest& request = *shared.request;
    const std::uint64_t attempts = std::max<std::uint64_t>(request.retry_count, 1);

    // Attempts count per segment: the segment under way when an attempt fails has had as many
    // attempts as failed there in a row.
    std::size_t current = 0;
    std::optional<std::uint64_t> failing;
    std::uint64_t attempt = 0;
    while (true) {
        auto read = read_run(shared.resume->metadata(), task.run);
        std::optional<std::vector<ResumeSegment>> segments = co_await std::move(read);
        if (!segments) {
            co_return Error("Segment missing from metadata");
        }
        while (current < task.run.size() && segment_is_complete((*segments)[current])) {
            task.run[current].bar->finish_with_message(text(task.run[current].id) + " done");
            ++current;
        }
        if (current == task.run.size()) {
            co_return Result<void>{};
        }
        auto run = run_attempt(task, *segments, current);
        Result<void> result = co_await std::move(run);
        if (result) {
            continue;  // the run is done, or a reply that gave less leaves the rest to ask for
        }
        const std::uint64_t id = task.run[std::min(current, task.run.size() - 1)].id;
        attempt = failing == id ? attempt + 1 : 1;
        failing = id;
        if (attempt >= attempts || request.fence->is_closed() || shared.change->changed()) {
            co_return result;
        }
        console_line("Segment " + text(id) + " failed on attempt " + text(attempt) + "/" +
                     text(request.retry_count) + ". Retrying in " + text(request.retry_delay_secs) +
                     "s...");
        auto pause = rt::sleep_for(rt::wait_of_seconds(request.retry_delay_secs));
        co_await std::move(pause);
    }
}

}  // namespace vadm
