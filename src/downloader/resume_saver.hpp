#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "downloader/transfer_request.hpp"
#include "resume/resume_file.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"

namespace vadm {

// Saves the resume metadata of one download on behalf of all its segment tasks, at most once
// per interval, whatever the file size and the number of segments. A task records its chunks
// in memory and asks for a save; it never waits for one, and later progress rides on the
// next save. Each save syncs the output file before it writes the metadata (ResumeFile), so
// a saved count never covers bytes that are not on disk; what a crash loses since the last
// save is fetched again.
class ResumeSaver {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(200);

    ResumeSaver(SharedResumeFile file, std::shared_ptr<const TransferRequest> request);
    ResumeSaver(const ResumeSaver&) = delete;
    ResumeSaver& operator=(const ResumeSaver&) = delete;

    // Asks for a save soon, without waiting. Gives the error of an earlier save that failed
    // (once), so that the asking task's attempt fails with it.
    [[nodiscard]] Result<void> request();

    // Runs the saves that are asked for until the task is aborted or the job is stopped. The
    // transfer spawns it, and stops and joins it before its own last save. The task owns the
    // saver (and through it the file) until it has ended: an aborted job's transfer and its
    // segment tasks can be gone while a save is still under way.
    [[nodiscard]] static rt::Task<void> run(std::shared_ptr<ResumeSaver> saver);

  private:
    rt::Task<void> save_when_asked();

    SharedResumeFile file_;
    std::shared_ptr<const TransferRequest> request_;
    std::mutex mutex_;
    bool wanted_ = false;
    std::optional<Error> failure_;
    std::pair<rt::Sender<char>, rt::Receiver<char>> wake_ = rt::make_channel<char>();
};

}  // namespace vadm
