#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "downloader/connection_groups.hpp"
#include "downloader/file_change.hpp"
#include "downloader/progress_bars.hpp"
#include "downloader/resume_saver.hpp"
#include "downloader/transfer_request.hpp"
#include "resume/resume_file.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The bytes of a segmented download that its resume metadata keeps so far (in memory),
// shared by its segment tasks, and the BytesProgress events made from it. Written bytes count
// once they are recorded, so that what an attempt fetches again after a failure counts once
// and the count never passes the file size.
class DownloadedCounter : public std::enable_shared_from_this<DownloadedCounter> {
  public:
    using Clock = std::chrono::steady_clock;

    // The forwarder passes at most one progress report per 120 ms on to the window and saves
    // the list at most every 2 s; reports a few times as often as that keep what it shows as
    // fresh as one per chunk would, at a fraction of the wake-ups.
    static constexpr Clock::duration kReportEvery = std::chrono::milliseconds(25);

    // `resumed` bytes were on disk before this run, which started at `started`. Reports go to
    // the request's job-event sender; a late report is timed on `executor`.
    DownloadedCounter(std::uint64_t resumed, Clock::time_point started, std::uint64_t file_size,
                      std::shared_ptr<const TransferRequest> request, rt::Executor executor)
        : downloaded_(resumed),
          started_(started),
          file_size_(file_size),
          request_(std::move(request)),
          timer_(std::move(executor)) {}

    // Adds bytes newly recorded and reports the new count with the speed since the run's
    // start: at once when no report went out for kReportEvery or the whole file is there,
    // else by a timer at the end of that time, so the last count always reaches the
    // forwarder. Reports are sent under the counter's lock, so the forwarder sees the count
    // only grow. Adding nothing reports nothing.
    void add(std::uint64_t bytes);

    [[nodiscard]] std::uint64_t downloaded() const;

  private:
    void report(Clock::time_point now);  // under the lock

    mutable std::mutex mutex_;
    std::uint64_t downloaded_;
    Clock::time_point started_;
    Clock::time_point last_report_{};
    std::uint64_t file_size_;
    std::shared_ptr<const TransferRequest> request_;
    boost::asio::steady_timer timer_;
    bool report_due_ = false;  // a count newer than the last report waits for the timer
};

// What all segment tasks of one transfer share.
struct SegmentShared {
    std::shared_ptr<const TransferRequest> request;
    SharedResumeFile resume;             // the metadata and its file
    std::shared_ptr<ResumeSaver> saver;  // the saves of that file
    std::uint64_t file_size = 0;
    std::shared_ptr<DownloadedCounter> counter;
    std::shared_ptr<ProgressBar> total_bar;
    // Where a reply of another version of the file is reported.
    std::shared_ptr<FileChangeWatch> change = std::make_shared<FileChangeWatch>();
};

// One segment of a task's run, with its own bar.
struct RunSegment {
    std::uint64_t id = 0;
    std::shared_ptr<ProgressBar> bar;
};

// One segment task: the run of consecutive segments of the plan it fetches (after the first,
// none has bytes recorded), the permit of the connection limiter it holds until it ends (waits
// between attempts included), and its seat in one of the download's connection groups, whose
// clients it sends with and on whose lane it runs. The seat is given back before the permit,
// so that the next task sees the group's true count.
struct SegmentTask {
    std::shared_ptr<const SegmentShared> shared;
    std::vector<RunSegment> run;
    rt::Semaphore::Permit permit;
    ConnectionGroups::Seat seat;
    // Its place among the connections of every download (DescriptorBudget), when bounded.
    std::optional<rt::Semaphore::Permit> place;
};

// Fetches a run of segments with ranged GETs, each asking from the first byte of the run not
// yet recorded to the run's last byte, so that a connection goes on from one segment to the
// next without waiting a round trip for a new request. It writes at the segments' offsets
// through a file handle of its own, records every chunk in the shared metadata under the
// segment it belongs to, marks each segment complete as its last byte passes, and asks the
// download's saver for a save after each MiB of its data and at the end of each segment
// (without waiting for it); every few MiB it has the system start writing its new bytes to
// storage, so that the saver's syncs find little left to wait for.
//
// Up to `retry_count` attempts for each segment, each continuing at the first byte not yet
// recorded. An attempt fails when the reply is not 206, when its Content-Range does not start
// at the byte asked for, when no chunk comes within the stall limit, when the body fails or
// ends before the last byte its reply announced, or when a write or save fails. A reply that
// announces less than the run but at least the rest of the segment under way is taken as far
// as it goes, and the next request asks for the rest; so does a request still running after
// half the client's total time-out, once the chunk that completes a segment has come. Bytes
// that found the metadata busy on the way are recorded when an attempt ends, so that the next
// one asks from the byte after them. Where the probe saw a validator, a reply of another
// version (or without one) is reported to the transfer's change watch and ends the task
// without another attempt; a strong ETag goes out as If-Range, so that a server whose file
// changed answers with the new file whole instead of a part of it.
// Spawn it as a task of its own; it owns its argument.
rt::Task<Result<void>> download_segment(SegmentTask task);

// The first and last byte of a Content-Range value "bytes first-last/total"; nothing when the
// value has another form.
struct ContentRangeBytes {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;  // nothing when the value gives no last byte
};
[[nodiscard]] std::optional<ContentRangeBytes> content_range_bytes(std::string_view value);

}  // namespace vadm
