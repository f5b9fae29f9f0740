// How often "downloads.json" is rewritten while many downloads run: a download list of many
// records (a few MB of text), several download jobs at once sharing its store, and every
// rename over the store file counted as it happens. bench/store_saves.sh runs it against a
// local server that sends slowly, so that the jobs run side by side for a while.
//
//   store_saves_bench URL_PREFIX OUTPUT_DIR [--records N] [--downloads N]
//
// Job i downloads URL_PREFIX + "&n=" + i (or "?n=") into OUTPUT_DIR/i.bin with 8 connections,
// so that every job has a URL of its own. Prints the store's size, the rewrites per second
// while every job ran (from one second after the start to the first job's end) and over the
// whole run, and the bytes written per second for them; and how long a holder of the store's
// lock (as every progress forwarder and command is) waited for it, asking every 10 ms.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "download_store/store_file.hpp"
#include "downloader/download_job.hpp"
#include "messages/messages.hpp"
#include "runtime/abort_fence.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vadm;
using Clock = std::chrono::steady_clock;

struct Arguments {
    std::string url_prefix;
    fs::path output_dir;
    std::size_t records = 5000;
    std::size_t downloads = 20;
};

std::optional<Arguments> parse(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Arguments parsed;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        try {
            if (args[i] == "--records" && has_value) {
                parsed.records = std::stoull(args[++i]);
            } else if (args[i] == "--downloads" && has_value) {
                parsed.downloads = std::stoull(args[++i]);
            } else if (args[i].rfind("--", 0) == 0) {
                return std::nullopt;
            } else {
                positional.push_back(args[i]);
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (positional.size() != 2 || parsed.downloads == 0 || parsed.records < parsed.downloads) {
        return std::nullopt;
    }
    parsed.url_prefix = positional[0];
    parsed.output_dir = positional[1];
    return parsed;
}

// Records the instant of every save of "downloads.json" in `folder`, from a thread of its own,
// until it is destroyed. A save renames a temporary file of its own name over the store; the
// renames onto the store's name itself would be miscounted, since the kernel merges identical
// events that wait unread.
class RewriteCounter {
  public:
    explicit RewriteCounter(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM) < 0) {
            throw std::system_error(errno, std::generic_category(), "inotify");
        }
        reader_ = std::thread([this] { read_events(); });
    }
    ~RewriteCounter() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    RewriteCounter(const RewriteCounter&) = delete;
    RewriteCounter& operator=(const RewriteCounter&) = delete;

    [[nodiscard]] std::size_t between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto at : instants_) {
            count += at >= from && at < to;
        }
        return count;
    }

  private:
    void read_events() {
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            // Polled, so that the destructor can end the thread without a signal.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd_, &readable);
            timeval wait{0, 20'000};
            if (::select(fd_ + 1, &readable, nullptr, nullptr, &wait) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            const auto now = Clock::now();
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 &&
                    std::string_view(event->name).starts_with("downloads.json.")) {
                    std::lock_guard lock(mutex_);
                    instants_.push_back(now);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> instants_;
    std::thread reader_;
};

// A record of the kind a long-used list holds: finished, with a browser's headers.
DownloadRecord old_record(std::size_t i) {
    DownloadRecord record;
    record.id = "dl-" + std::to_string(1'700'000'000'000 + i);
    record.url = "https://downloads.example.org/releases/" + std::to_string(i) +
                 "/package-archive-" + std::to_string(i) + ".tar.gz?mirror=eu-west";
    record.output_file =
        "/home/user/Downloads/VaDM/package-archive-" + std::to_string(i) + ".tar.gz";
    record.status = DownloadStatus::Completed;
    record.downloaded_bytes = 123'456'789 + i;
    record.total_bytes = record.downloaded_bytes;
    record.request_headers = {
        {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0"},
        {"Referer", "https://downloads.example.org/releases/"},
        {"Cookie", "session=0123456789abcdef0123456789abcdef; theme=dark"},
    };
    return record;
}

rt::Task<void> fill(SharedStore store, std::vector<DownloadRecord> records) {
    auto lock = store->lock();
    auto guard = co_await std::move(lock);
    guard->downloads = std::move(records);
    auto save = save_download_store(*guard);
    (void)co_await std::move(save);
}

// The waits for the store's lock of a holder that asks for it every 10 ms.
struct LockWaits {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::duration>> waits;  // (asked at, waited)
};

rt::Task<void> time_the_lock(SharedStore store, std::shared_ptr<LockWaits> waits) {
    while (!waits->stop) {
        const auto asked = Clock::now();
        {
            auto lock = store->lock();
            auto guard = co_await std::move(lock);
            std::lock_guard held(waits->mutex);
            waits->waits.emplace_back(asked, Clock::now() - asked);
        }
        auto pause = rt::sleep_for(std::chrono::milliseconds(10));
        co_await std::move(pause);
    }
}

rt::Task<void> join_all(std::vector<rt::TaskHandle<void>>& handles) {
    for (auto& handle : handles) {
        auto join = handle.join();
        co_await std::move(join);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << "usage: store_saves_bench URL_PREFIX OUTPUT_DIR [--records N] "
                     "[--downloads N]\n";
        return 2;
    }
    std::string data_pattern = (fs::temp_directory_path() / "vadm-saves-XXXXXX").string();
    if (::mkdtemp(data_pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path data(data_pattern);
    ::setenv("XDG_CONFIG_HOME", data.c_str(), 1);
    const fs::path store_folder = data / "vastrel_download_manager";
    fs::create_directories(store_folder);

    rt::Runtime runtime;
    auto store = std::make_shared<GuardedStore>();
    std::vector<DownloadJob> jobs;
    std::vector<DownloadRecord> records;
    for (std::size_t i = 0; i < arguments->downloads; ++i) {
        DownloadJob job;
        job.connections = 8;
        job.id = "dl-run-" + std::to_string(i);
        const char* joint = arguments->url_prefix.find('?') == std::string::npos ? "?" : "&";
        job.url = arguments->url_prefix + joint + "n=" + std::to_string(i);
        job.output_file = (arguments->output_dir / (std::to_string(i) + ".bin")).string();
        DownloadRecord record;
        record.id = job.id;
        record.url = job.url;
        record.output_file = job.output_file;
        record.status = DownloadStatus::Running;
        records.push_back(record);
        jobs.push_back(std::move(job));
    }
    for (std::size_t i = arguments->downloads; i < arguments->records; ++i) {
        records.push_back(old_record(i));
    }
    runtime.block_on(fill(store, std::move(records)));
    const auto store_bytes = fs::file_size(store_folder / "downloads.json");

    Config settings = default_config();
    RewriteCounter rewrites(store_folder);
    auto events = rt::make_channel<UiEvent>();
    std::vector<rt::TaskHandle<void>> handles;
    auto lock_waits = std::make_shared<LockWaits>();
    auto timer = rt::spawn(runtime.executor(), time_the_lock(store, lock_waits));
    const auto started = Clock::now();
    for (const auto& job : jobs) {
        handles.push_back(
            rt::spawn(runtime.executor(), run_download_job(job, settings, events.first, store,
                                                           std::make_shared<rt::AbortFence>())));
    }
    // The first outcome ends the stretch in which every job ran.
    std::optional<Clock::time_point> first_end;
    std::size_t outcomes = 0;
    bool failed = false;
    while (outcomes < jobs.size()) {
        auto event = runtime.block_on(events.second.recv());
        if (!event) {
            break;
        }
        const bool finished = std::holds_alternative<ui_event::Finished>(*event);
        if (const auto* failure = std::get_if<ui_event::Failed>(&*event)) {
            std::cerr << "download failed: " << failure->error << "\n";
            failed = true;
        }
        if (finished || std::holds_alternative<ui_event::Failed>(*event)) {
            ++outcomes;
            if (!first_end) {
                first_end = Clock::now();
            }
        }
    }
    runtime.block_on(join_all(handles));
    const auto ended = Clock::now();
    lock_waits->stop = true;
    runtime.block_on(timer.join());
    // The last renames may still be on their way to the reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto seconds = [](Clock::duration span) {
        return std::chrono::duration<double>(span).count();
    };
    const auto steady_from = started + std::chrono::seconds(1);
    const double steady_seconds = seconds(*first_end - steady_from);
    const std::size_t steady = rewrites.between(steady_from, *first_end);
    const std::size_t total = rewrites.between(started, ended + std::chrono::seconds(1));
    const double mib = static_cast<double>(store_bytes) / 1048576.0;
    std::printf("store: %zu records, %.2f MiB; %zu downloads at once\n", arguments->records, mib,
                arguments->downloads);
    if (steady_seconds > 0) {
        std::printf("while all ran (%.1f s): %zu rewrites, %.2f a second, %.1f MiB/s written\n",
                    steady_seconds, steady, static_cast<double>(steady) / steady_seconds,
                    static_cast<double>(steady) * mib / steady_seconds);
    }
    std::printf("whole run (%.1f s): %zu rewrites, %.2f a second\n", seconds(ended - started),
                total, static_cast<double>(total) / seconds(ended - started));
    std::vector<double> waited;
    for (const auto& [asked, wait] : lock_waits->waits) {
        if (asked >= steady_from && asked < *first_end) {
            waited.push_back(seconds(wait) * 1000.0);
        }
    }
    if (!waited.empty()) {
        std::sort(waited.begin(), waited.end());
        std::printf(
            "store's lock while all ran, asked every 10 ms: %zu waits, median %.2f ms, "
            "99th percentile %.2f ms, longest %.2f ms\n",
            waited.size(), waited[waited.size() / 2], waited[waited.size() * 99 / 100],
            waited.back());
    }

    std::error_code ignored;
    fs::remove_all(data, ignored);
    return failed ? 1 : 0;
}
