#pragma once

// Running download jobs in tests: a runtime, a data folder of its own (so the store saves land
// in a temporary folder), a store holding the job's record, and the UI events the job sent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "download_store/download_record.hpp"
#include "downloader/download_job.hpp"
#include "messages/messages.hpp"
#include "runtime/abort_fence.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/temp_dir.hpp"

namespace vadm::test {

// Settings that keep failing tests short: two attempts one second apart, a 3-second stall.
Config quick_settings();

// The record a manager would have put first in the list for `job`: "Running", nothing yet.
DownloadRecord running_record(const DownloadJob& job);

// A job with a fresh id for `url` and `output`.
DownloadJob make_job(std::string url, std::string output, std::optional<std::uint64_t> connections);

// What a job left behind.
struct JobOutcome {
    std::vector<UiEvent> events;
    std::optional<DownloadRecord> record;

    // The Failed event's text, or nothing.
    [[nodiscard]] std::optional<std::string> failure() const;
    [[nodiscard]] bool finished() const;
    // Every Status text, in order.
    [[nodiscard]] std::vector<std::string> statuses() const;
};

class EngineHarness {
  public:
    EngineHarness();
    // A runtime of `workers` workers (and as many transfer lanes).
    explicit EngineHarness(std::size_t workers);

    [[nodiscard]] rt::Runtime& runtime() { return *runtime_; }
    [[nodiscard]] const SharedStore& store() const { return store_; }
    [[nodiscard]] const std::filesystem::path& files() const { return files_.path(); }
    [[nodiscard]] std::string file(const std::string& name) const {
        return (files_ / name).string();
    }

    // Puts the job's running record first in the store.
    void add_record(const DownloadJob& job);
    [[nodiscard]] std::optional<DownloadRecord> record(const std::string& id);

    // The list in "downloads.json" once it satisfies `holds`; the last list read when `limit`
    // passed first, or nothing while there was none. Saves land a moment after the change.
    [[nodiscard]] std::optional<DownloadStore> saved_when(
        const std::function<bool(const DownloadStore&)>& holds,
        std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Runs a job to its end (the record is added first when it is missing).
    JobOutcome run(const DownloadJob& job, const Config& settings, JobOptions options = {});

    // A job started in the background; `stop()` pauses it the way the manager does (abort,
    // then close the fence).
    class Running {
      public:
        Running(EngineHarness& harness, rt::TaskHandle<void> handle,
                std::shared_ptr<rt::AbortFence> fence, UiEventReceiver events, std::string id)
            : harness_(harness),
              handle_(std::move(handle)),
              fence_(std::move(fence)),
              events_(std::move(events)),
              id_(std::move(id)) {}
        [[nodiscard]] bool is_finished() const { return handle_.is_finished(); }
        // Aborts the job and waits until the fence is closed; the time this took.
        std::chrono::milliseconds stop();
        // Waits for the job's natural end.
        JobOutcome wait();

      private:
        EngineHarness& harness_;
        rt::TaskHandle<void> handle_;
        std::shared_ptr<rt::AbortFence> fence_;
        UiEventReceiver events_;
        std::string id_;
    };
    std::unique_ptr<Running> start(const DownloadJob& job, const Config& settings,
                                   JobOptions options = {});

  private:
    TempDir config_home_;
    ScopedEnv env_;
    TempDir files_;
    std::unique_ptr<rt::Runtime> runtime_;
    SharedStore store_;
};

// Every message a receiver holds now.
std::vector<UiEvent> drain(UiEventReceiver& receiver);

// Random bytes, the same for the same seed.
std::string random_bytes(std::size_t length, std::uint64_t seed);

// One line of the nginx fixture's access log.
struct ServedReply {
    std::uint64_t connection = 0;
    int status = 0;
    std::uint64_t body_bytes = 0;
    double ended = 0.0;        // seconds since the epoch
    double duration = 0.0;     // seconds from the request's first byte to the reply's end
    std::string range;         // "-" when the request had none
    std::string request_line;  // "GET /file HTTP/1.1"
};
std::vector<ServedReply> read_access_log(const std::filesystem::path& path);
// The largest number of replies that were under way at one moment.
std::size_t most_at_once(const std::vector<ServedReply>& replies);
// Waits until the log has at least `count` lines or `limit` passed; the lines then.
std::vector<ServedReply> wait_for_access_log(const std::filesystem::path& path, std::size_t count,
                                             std::chrono::milliseconds limit);

}  // namespace vadm::test
