/*
 * Runs download jobs for tests on a private runtime and store, and reads back what they left.
 * EngineHarness owns the runtime and the shared store. start() first adds the job's Running record
 * if the store lacks it, then spawns run_download_job with a fresh UI channel and abort fence. It
 * returns a Running handle: wait() joins the task, drains the events and rereads the record, while
 * stop() aborts, closes the fence and joins. Store access goes through small coroutines that await
 * the store lock and are driven by block_on. Free helpers make repeatable content and parse the
 * nginx access log, including the peak number of replies under way at once.
 */
#include "downloader/engine_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/clock.hpp"
#include "support/saved_store.hpp"

namespace vadm::test {
namespace {

// Awaits the store lock, then scans the list front to back and returns a copy of the first record
// whose id matches, or nothing. Both parameters are taken by value so the coroutine frame holds
// its own copies instead of references into the caller.
rt::Task<std::optional<DownloadRecord>> find(SharedStore store, std::string id) {
    auto lock = store->lock();
    auto guard = co_await std::move(lock);
    for (const auto& record : guard->downloads) {
        if (record.id == id) {
            co_return record;
        }
    }
    co_return std::nullopt;
}

// Prepends without checking for an existing record with the same id; start() avoids duplicates by
// calling record() before add_record().
rt::Task<void> put_first(SharedStore store, DownloadRecord record) {
    auto lock = store->lock();
    auto guard = co_await std::move(lock);
    guard->downloads.push_front(std::move(record));
}

}  // namespace

// Starts from default_config() and overrides only the retry and stall fields, so every other
// setting stays at its default.
Config quick_settings() {
    Config settings = default_config();
    settings.retry_count = 2;
    settings.retry_delay_secs = 1;
    settings.stall_timeout_secs = 3;
    return settings;
}

// Copies only identity, target and headers from the job; every other record field keeps its
// default-constructed value.
DownloadRecord running_record(const DownloadJob& job) {
    DownloadRecord record;
    record.id = job.id;
    record.url = job.url;
    record.output_file = job.output_file;
    record.status = DownloadStatus::Running;
    record.request_headers = job.request_headers;
    return record;
}

DownloadJob make_job(std::string url, std::string output,
                     std::optional<std::uint64_t> connections) {
    DownloadJob job;
    job.connections = connections;
    // The id is derived from the current Unix time in milliseconds through download_id.
    job.id = download_id(unix_millis());
    job.url = std::move(url);
    job.output_file = std::move(output);
    return job;
}

// Returns the error of the first Failed event in arrival order; any later Failed events are
// ignored.
std::optional<std::string> JobOutcome::failure() const {
    for (const auto& event : events) {
        if (const auto* failed = std::get_if<ui_event::Failed>(&event)) {
            return failed->error;
        }
    }
    return std::nullopt;
}

// True if any Finished event is present, whatever else the list holds, including a Failed event.
bool JobOutcome::finished() const {
    for (const auto& event : events) {
        if (std::holds_alternative<ui_event::Finished>(event)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> JobOutcome::statuses() const {
    std::vector<std::string> texts;
    for (const auto& event : events) {
        if (const auto* status = std::get_if<ui_event::Status>(&event)) {
            texts.push_back(status->text);
        }
    }
    return texts;
}

EngineHarness::EngineHarness() : EngineHarness(4) {}

// Members initialise in header declaration order (config_home_, env_, files_, runtime_, store_),
// so config_home_ already exists when its path is put into XDG_CONFIG_HOME, and the environment is
// set before the runtime and store are built.
EngineHarness::EngineHarness(std::size_t workers)
    : env_("XDG_CONFIG_HOME", config_home_.path().string()),
      runtime_(std::make_unique<rt::Runtime>(workers)),
      store_(std::make_shared<GuardedStore>()) {}

void EngineHarness::add_record(const DownloadJob& job) {
    // block_on drives the coroutine on this runtime and blocks the calling thread until it
    // completes.
    runtime_->block_on(put_first(store_, running_record(job)));
}

std::optional<DownloadRecord> EngineHarness::record(const std::string& id) {
    return runtime_->block_on(find(store_, id));
}

// Polls saved_store() every 10 ms. A read that yields nothing keeps the previous `last`. The
// deadline is checked only after a read, so even a zero `limit` reads once. On timeout the last
// list read is returned even though it fails `holds`.
std::optional<DownloadStore> EngineHarness::saved_when(
    const std::function<bool(const DownloadStore&)>& holds, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<DownloadStore> last;
    while (true) {
        if (auto saved = saved_store()) {
            last = std::move(saved);
            if (holds(*last)) {
                return last;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

JobOutcome EngineHarness::run(const DownloadJob& job, const Config& settings, JobOptions options) {
    return start(job, settings, std::move(options))->wait();
}

std::unique_ptr<EngineHarness::Running> EngineHarness::start(const DownloadJob& job,
                                                             const Config& settings,
                                                             JobOptions options) {
    // Only a missing record is added, so a record a test seeded beforehand is kept as it is.
    if (!record(job.id)) {
        add_record(job);
    }
    // The sender end goes into the job and the receiver end into Running. The fence is shared so
    // stop() can close the same one the job uses.
    auto channel = rt::make_channel<UiEvent>();
    auto fence = std::make_shared<rt::AbortFence>();
    auto handle =
        rt::spawn(runtime_->executor(), run_download_job(job, settings, std::move(channel.first),
                                                         store_, fence, std::move(options)));
    return std::make_unique<Running>(*this, std::move(handle), std::move(fence),
                                     std::move(channel.second), job.id);
}

// Abort comes first, then the wait for the fence to close, then the join. The join of an aborted
// task throws rt::TaskAborted, which is swallowed; any other exception propagates. The returned
// time covers all three steps.
std::chrono::milliseconds EngineHarness::Running::stop() {
    const auto started = std::chrono::steady_clock::now();
    handle_.abort();
    harness_.runtime().block_on(fence_->close());
    try {
        harness_.runtime().block_on(handle_.join());
    } catch (const rt::TaskAborted&) {
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
}

// Joining before draining means every event the job sent is already queued, and the record read
// afterwards reflects the job's final state.
JobOutcome EngineHarness::Running::wait() {
    harness_.runtime().block_on(handle_.join());
    JobOutcome outcome;
    outcome.events = drain(events_);
    outcome.record = harness_.record(id_);
    return outcome;
}

// try_recv does not block, so this returns only what is queued at the moment, in arrival order.
std::vector<UiEvent> drain(UiEventReceiver& receiver) {
    std::vector<UiEvent> events;
    while (auto event = receiver.try_recv()) {
        events.push_back(std::move(*event));
    }
    return events;
}

// Whole 8-byte draws are copied in host byte order, and each remaining tail byte takes the low
// byte of a fresh draw. For example, length 10 uses one draw for bytes 0–7 and then one each for
// bytes 8 and 9.
std::string random_bytes(std::size_t length, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(length, '\0');
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    for (; i < length; ++i) {
        bytes[i] = static_cast<char>(generator());
    }
    return bytes;
}

// The numeric fields are read with a stream. Quotes are then located in the raw line: the range
// lies between the first two quotes, and the request line between the third and the last. A line
// with unreadable numbers or fewer than three quotes is skipped, and a missing file gives an empty
// list.
std::vector<ServedReply> read_access_log(const std::filesystem::path& path) {
    std::vector<ServedReply> replies;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // $connection $status $body_bytes_sent $msec $request_time "$http_range" "$request"
        std::istringstream fields(line);
        ServedReply reply;
        fields >> reply.connection >> reply.status >> reply.body_bytes >> reply.ended >>
            reply.duration;
        const auto first_quote = line.find('"');
        const auto second_quote = line.find('"', first_quote + 1);
        const auto third_quote = line.find('"', second_quote + 1);
        const auto last_quote = line.rfind('"');
        if (!fields || first_quote == std::string::npos || third_quote == std::string::npos) {
            continue;
        }
        reply.range = line.substr(first_quote + 1, second_quote - first_quote - 1);
        reply.request_line = line.substr(third_quote + 1, last_quote - third_quote - 1);
        replies.push_back(std::move(reply));
    }
    return replies;
}

// This is a sweep over +1 at each start (end minus duration) and −1 at each end. Pairs sort by
// instant, then change, so −1 precedes +1. For example, replies spanning 1000–2000 and 2000–3000
// ms make the count go 1, 0, 1 at instant 2000, for a peak of 1.
std::size_t most_at_once(const std::vector<ServedReply>& replies) {
    // Start and end instants in milliseconds, nginx's resolution; an end sorts before a start
    // at the same instant, so replies that only touch do not count as overlapping.
    std::vector<std::pair<long long, int>> moments;
    for (const auto& reply : replies) {
        const auto end = std::llround(reply.ended * 1000.0);
        moments.emplace_back(end - std::llround(reply.duration * 1000.0), 1);
        moments.emplace_back(end, -1);
    }
    std::sort(moments.begin(), moments.end());
    std::size_t most = 0;
    long long now = 0;
    for (const auto& [instant, change] : moments) {
        now += change;
        // The running count is clamped at zero before widening to size_t, so a negative value
        // cannot wrap into a huge maximum.
        most = std::max(most, static_cast<std::size_t>(std::max(now, 0LL)));
    }
    return most;
}

// The whole file is reread every 20 ms. At the deadline it returns whatever was parsed, which may
// be fewer than `count` replies.
std::vector<ServedReply> wait_for_access_log(const std::filesystem::path& path, std::size_t count,
                                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto replies = read_access_log(path);
        if (replies.size() >= count || std::chrono::steady_clock::now() >= deadline) {
            return replies;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace vadm::test
