#include "downloader/segment_worker.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "common/text.hpp"
#include "downloader/console.hpp"
#include "downloader/http_fallback.hpp"
#include "downloader/output_writes.hpp"
#include "downloader/stall_watch.hpp"
#include "platform/output_file.hpp"
#include "platform/text_file.hpp"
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

rt::Task<std::optional<ResumeSegment>> read_segment(const SharedResumeMetadata& metadata,
                                                    std::uint64_t id) {
    auto guard = co_await metadata->lock();
    const ResumeSegment* segment = find_segment(*guard, id);
    if (segment == nullptr) {
        co_return std::nullopt;
    }
    co_return *segment;
}

// Records written bytes in the shared metadata (add_segment_progress) if its lock is free
// now, and gives the bytes the segment's count took; nothing when the lock was taken. A task
// that queued for the lock instead would not be reading when its connection's next piece
// came, and the connection would pause; and since the lock is handed on by a post, every task
// of the download that came meanwhile would queue behind it. So bytes that find the lock
// taken are recorded with a later chunk's. A save in between leaves them out, which only
// means fetching them again after a crash; an attempt that fails before a later chunk loses
// them, and the next attempt fetches them again.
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

// Finishes the segment in memory and counts the bytes that only this records; its save
// comes with the download's next save.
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
                 (got ? platform::to_valid_utf8(*got) : "none") + " instead of " + expected.value);
}

// One ranged GET of the part of the segment not yet recorded, written at its place.
rt::Task<Result<void>> run_attempt(const SegmentTask& task, const ResumeSegment& segment) {
    const SegmentShared& shared = *task.shared;
    const TransferRequest& request = *shared.request;
    const std::uint64_t id = task.segment_id;

    const std::uint64_t first =
        segment.downloaded > std::numeric_limits<std::uint64_t>::max() - segment.start
            ? std::numeric_limits<std::uint64_t>::max()
            : segment.start + segment.downloaded;
    if (first > segment.end) {
        auto finish = finish_segment(shared, id);
        co_return co_await std::move(finish);
    }

    http::OutgoingRequest outgoing;
    outgoing.kind = http::RequestKind::Segment;
    outgoing.url = request.url;
    outgoing.range = "bytes=" + text(first) + "-" + text(segment.end);
    outgoing.segment_id = id;
    outgoing.total_limit = true;
    if (request.validator) {
        outgoing.if_range = if_range_value(*request.validator);
    }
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
    const auto reply_first =
        content_range ? content_range_first_byte(*content_range) : std::nullopt;
    if (reply_first != first) {
        co_return Error("Segment " + text(id) + " failed. Expected Content-Range from byte " +
                        text(first) + ", got " +
                        (content_range ? platform::to_valid_utf8(*content_range) : "none"));
    }

    auto open = open_existing_output(request.output_file);
    Result<OutputFilePtr> file = co_await std::move(open);
    if (!file) {
        co_return std::move(file).error().context("Failed to open output file: " +
                                                  request.output_file);
    }

    StallWatch watch(response, rt::wait_of_seconds(request.stall_timeout_secs));
    std::uint64_t position = first;
    std::uint64_t since_save = 0;
    std::uint64_t written_back = first;
    // Written but not yet recorded in the shared metadata: its lock was taken when they came.
    std::uint64_t unrecorded = 0;
    while (position <= segment.end) {
        auto wait = watch.next();
        std::optional<StallWatch::Chunk> got = co_await std::move(wait);
        if (!got) {
            co_return Error("Segment " + text(id) + " stalled for " +
                            text(request.stall_timeout_secs) + " seconds");
        }
        if (!got->ok()) {
            co_return std::move(*got).error().context("Error reading stream for segment " +
                                                      text(id));
        }
        if (!got->value()) {
            break;  // the body ended
        }
        std::string chunk = std::move(*got->value());
        // A server that sends past the range asked for would write into the next segment.
        const std::uint64_t room = segment.end - position + 1;
        if (chunk.size() > room) {
            chunk.resize(static_cast<std::size_t>(room));
        }
        const std::uint64_t length = chunk.size();
        if (length == 0) {
            continue;
        }

        if (auto written = write_output_now(request, *file.value(), position, chunk); !written) {
            co_return std::move(written).error().context("Failed writing segment " + text(id));
        }
        response.recycle(std::move(chunk));
        unrecorded += length;
        auto recorded = try_record(shared.resume->metadata(), id, unrecorded);
        if (!recorded) {
            co_return std::move(recorded).error();
        }
        // Counted once recorded: bytes that a failed attempt loses are fetched again and
        // would otherwise count twice.
        if (recorded.value()) {
            unrecorded = 0;
            shared.counter->add(*recorded.value());
        }
        position += length;
        since_save += length;
        task.bar->inc(length);
        shared.total_bar->inc(length);

        if (position - written_back >= kWritebackAfterBytes) {
            written_back = start_writeback(*file.value(), written_back, position);
        }
        if (since_save > kSaveAfterBytes) {
            if (auto asked = shared.saver->request(); !asked) {
                co_return asked;
            }
            since_save = 0;
        }
    }

    (void)start_writeback(*file.value(), written_back, position);
    if (position > segment.end) {
        // Every byte is here. Reading on to the body's end lets the client keep the connection
        // for the next request; a reply that goes on past the range is cut off.
        auto wait = watch.next();
        (void)co_await std::move(wait);
    } else {
        // Marking it complete now would leave a hole in a file reported as complete; the next
        // attempt continues from the bytes recorded.
        co_return Error("Segment " + text(id) + " ended early: received " + text(position - first) +
                        " of " + text(segment.end - first + 1) + " bytes");
    }
    // The save that records the segment's end syncs the file first (ResumeSaver).
    auto finish = finish_segment(shared, id);
    co_return co_await std::move(finish);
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
        std::lock_guard lock(self->mutex_);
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

std::optional<std::uint64_t> content_range_first_byte(std::string_view value) {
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
    std::uint64_t first = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
    if (error != std::errc() || end == value.data() || end == value.data() + value.size() ||
        *end != '-') {
        return std::nullopt;
    }
    return first;
}

rt::Task<Result<void>> download_segment(SegmentTask task) {
    const SegmentShared& shared = *task.shared;
    const TransferRequest& request = *shared.request;
    const std::uint64_t id = task.segment_id;
    const std::uint64_t attempts = std::max<std::uint64_t>(request.retry_count, 1);

    for (std::uint64_t attempt = 1;; ++attempt) {
        auto read = read_segment(shared.resume->metadata(), id);
        std::optional<ResumeSegment> segment = co_await std::move(read);
        if (!segment) {
            co_return Error("Segment missing from metadata");
        }
        if (segment_is_complete(*segment)) {
            task.bar->finish_with_message(text(id) + " done");
            co_return Result<void>{};
        }
        auto run = run_attempt(task, *segment);
        Result<void> result = co_await std::move(run);
        if (result) {
            task.bar->finish_with_message(text(id) + " done");
            co_return result;
        }
        if (attempt >= attempts || request.fence->is_closed() || shared.change->changed()) {
            co_return result;
        }
        console_line("Segment " + text(id) + " failed on attempt " + text(attempt) + "/" +
                     text(request.retry_count) + ". Retrying in " + text(request.retry_delay_secs) +
                     "s...");
        co_await rt::sleep_for(rt::wait_of_seconds(request.retry_delay_secs));
    }
}

}  // namespace vadm
