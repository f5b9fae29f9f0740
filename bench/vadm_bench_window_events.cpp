// The window's thread under the manager's events, through the real UI-event forwarder into
// the real window on the offscreen platform, with the window drawing as it does on screen:
//
//   vadm_bench_window_events slow  [list|changes] [seconds]     default changes, 20 s
//       twenty running downloads, as the manager reports them: per download a Progress event
//       every 120 ms and a list event every 600 ms (a whole DownloadList, or DownloadChanges
//       with the one record)
//   vadm_bench_window_events flood [list|changes] [downloads] [per second]
//       default changes, 10,000 hand-overs at 1,000 a second; each download is added, gets its
//       size, its bytes and its end (Completed) 100 ms after it came, with the Progress,
//       Status, Finished and list events the manager sends on the way
//
// Prints the processor time of the window's thread and of the forwarder thread, the frames
// drawn, and for the flood how long after the last event the window had applied everything.
// Built against a tree without DownloadChanges (VADM_BENCH_LIST_ONLY), only `list` exists.
#include <pthread.h>
#include <time.h>

#include <QApplication>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/shared_state.hpp"
#include "main/shell_threads.hpp"
#include "messages/messages.hpp"
#include "ui/main_window.hpp"
#include "ui/platform_window.hpp"

namespace {

using namespace vadm;
using Clock = std::chrono::steady_clock;

double thread_seconds(pthread_t thread) {
    clockid_t clock{};
    timespec at{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &at) != 0) {
        return 0;
    }
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024;
        }
    }
    return 0;
}

DownloadRecord record(const std::string& id, DownloadStatus status, std::uint64_t downloaded,
                      std::uint64_t total, double speed) {
    DownloadRecord r;
    r.id = id;
    r.url = "http://127.0.0.1:8080/" + id + ".bin";
    r.output_file = "/home/user/Downloads/VaDM/" + id + ".bin";
    r.status = status;
    r.downloaded_bytes = downloaded;
    r.total_bytes = total;
    r.speed_bps = speed;
    return r;
}

// The manager's list, newest first, and the list events of both kinds.
class Lists {
  public:
    explicit Lists(bool changes) : changes_(changes) {}

    UiEvent whole() const { return ui_event::DownloadList{records_}; }
    UiEvent added(DownloadRecord r) {
        records_.insert(records_.begin(), r);
        places_.clear();
        if (!changes_) {
            return whole();
        }
#ifndef VADM_BENCH_LIST_ONLY
        return ui_event::DownloadChanges{{}, {}, {std::move(r)}};
#else
        return whole();
#endif
    }
    UiEvent changed(const DownloadRecord& r) {
        *find(r.id) = r;
        if (!changes_) {
            return whole();
        }
#ifndef VADM_BENCH_LIST_ONLY
        return ui_event::DownloadChanges{{}, {r}, {}};
#else
        return whole();
#endif
    }

  private:
    DownloadRecord* find(const std::string& id) {
        if (places_.empty()) {
            for (std::size_t i = 0; i < records_.size(); ++i) {
                places_[records_[i].id] = i;
            }
        }
        return &records_[places_.at(id)];
    }

    bool changes_;
    std::vector<DownloadRecord> records_;
    std::map<std::string, std::size_t> places_;
};

struct Timed {
    Clock::time_point at;
    std::function<void()> send;
};

void run_in_time(std::vector<Timed> plan) {
    std::stable_sort(plan.begin(), plan.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    for (Timed& step : plan) {
        std::this_thread::sleep_until(step.at);
        step.send();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
    const std::string scenario = argc > 1 ? argv[1] : "slow";
    const std::string protocol = argc > 2 ? argv[2] : "changes";
#ifdef VADM_BENCH_LIST_ONLY
    if (protocol != "list") {
        std::fprintf(stderr, "this build knows only whole lists\n");
        return 2;
    }
#endif
    const bool changes = protocol == "changes";
    QApplication app(argc, argv);
    auto created = ui::MainWindow::create();
    if (!created) {
        std::fprintf(stderr, "Error: %s\n", created.error().report().c_str());
        return 1;
    }
    std::shared_ptr<ui::MainWindow> window = std::move(created).value();
    window->window().show();
    int frames = 0;
    QObject::connect(
        &window->window().quick_window(), &QQuickWindow::afterRendering,
        &window->window().quick_window(), [&frames] { ++frames; }, Qt::DirectConnection);

    auto channel = rt::make_channel<UiEvent>();
    UiEventSender sender = std::move(channel.first);
    auto cache = std::make_shared<DownloadsCache>();
    auto prompts = std::make_shared<PendingPrompts>();
    std::thread forwarder(forward_ui_events, nullptr, std::move(channel.second),
                          WeakMainWindow(window), cache, prompts);
    const pthread_t forwarder_thread = forwarder.native_handle();
    const pthread_t main_thread = pthread_self();

    Lists lists(changes);
    std::vector<Timed> plan;
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(500);
    const std::string done = "bench: every event sent";
    double seconds = 0;
    int downloads = 0;

    if (scenario == "slow") {
        seconds = argc > 3 ? std::atof(argv[3]) : 20.0;
        constexpr int kRunning = 20;
        constexpr std::uint64_t kTotal = 1ULL << 30;
        constexpr double kSpeed = 8 * 16 * 1024;
        std::vector<DownloadRecord> running;
        for (int i = 0; i < kRunning; ++i) {
            running.push_back(record("dl-" + std::to_string(1000 + i), DownloadStatus::Running,
                                     static_cast<std::uint64_t>(i) << 22, kTotal, kSpeed));
        }
        for (auto at = running.rbegin(); at != running.rend(); ++at) {
            lists.added(*at);
        }
        sender.send(lists.whole());
        // Each download on its own clock, as each job's forwarder runs on its own.
        for (int i = 0; i < kRunning; ++i) {
            const auto offset = std::chrono::milliseconds(37 * i % 120);
            for (int tick = 0; tick * 0.12 < seconds; ++tick) {
                const auto when = start + offset + std::chrono::milliseconds(120 * tick);
                const std::uint64_t bytes = running[static_cast<std::size_t>(i)].downloaded_bytes +
                                            static_cast<std::uint64_t>(kSpeed * 0.12 * tick);
                const double speed = kSpeed * (0.9 + 0.2 * ((tick * 7 + i) % 10) / 10.0);
                const std::string id = running[static_cast<std::size_t>(i)].id;
                plan.push_back({when, [&sender, &lists, id, bytes, speed, tick, kTotal] {
                                    sender.send(ui_event::Progress{id, bytes, kTotal, speed});
                                    if (tick % 5 == 0) {
                                        sender.send(lists.changed(record(
                                            id, DownloadStatus::Running, bytes, kTotal, speed)));
                                    }
                                }});
            }
        }
    } else {
        downloads = argc > 3 ? std::atoi(argv[3]) : 10000;
        const double rate = argc > 4 ? std::atof(argv[4]) : 1000.0;
        for (int i = 0; i < downloads; ++i) {
            const std::string id = "dl-" + std::to_string(100000 + i);
            const auto came =
                start + std::chrono::microseconds(static_cast<long long>(1e6 * i / rate));
            const std::string url = "http://127.0.0.1:8080/" + id + ".bin";
            plan.push_back({came, [&sender, &lists, id, url] {
                                sender.send(
                                    lists.added(record(id, DownloadStatus::Running, 0, 0, 0.0)));
                                sender.send(ui_event::Status{"Starting download: " + url});
                            }});
            plan.push_back(
                {came + std::chrono::milliseconds(40), [&sender, &lists, id] {
                     sender.send(lists.changed(record(id, DownloadStatus::Running, 0, 16, 0.0)));
                     sender.send(ui_event::Progress{id, 0, 16, 0.0});
                     sender.send(ui_event::Progress{id, 16, 16, 400.0});
                     sender.send(lists.changed(record(id, DownloadStatus::Running, 16, 16, 400.0)));
                 }});
            plan.push_back(
                {came + std::chrono::milliseconds(100), [&sender, &lists, id] {
                     const DownloadRecord finished =
                         record(id, DownloadStatus::Running, 16, 16, 400.0);
                     sender.send(lists.changed(finished));
                     sender.send(lists.changed(record(id, DownloadStatus::Completed, 16, 16, 0.0)));
                     sender.send(ui_event::Finished{id});
                     sender.send(ui_event::Status{"Download completed: " + finished.output_file});
                 }});
        }
    }

    // The window's thread, measured from the first event until the window has applied the last.
    const double main_before = thread_seconds(main_thread);
    const double forwarder_before = thread_seconds(forwarder_thread);
    const double resident_before = resident_mib();
    std::atomic<Clock::rep> last_sent{0};
    std::thread producer([&] {
        run_in_time(std::move(plan));
        sender.send(ui_event::Status{done});
        last_sent = Clock::now().time_since_epoch().count();
    });

    Clock::time_point all_applied{};
    double main_seconds = 0;
    double forwarder_seconds = 0;
    const int frames_before = frames;
    // Looks now and then whether the last event has been applied; seldom enough to cost
    // next to nothing itself.
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window->get_status_text() == done) {
            all_applied = Clock::now();
            main_seconds = thread_seconds(main_thread) - main_before;
            forwarder_seconds = thread_seconds(forwarder_thread) - forwarder_before;
            QCoreApplication::quit();
        }
    });
    watch.start();
    QApplication::exec();
    const double elapsed = std::chrono::duration<double>(all_applied - start).count();

    producer.join();
    { UiEventSender gone = std::move(sender); }
    forwarder.join();

    std::printf(
        "%s, %s: window thread %.2f s (%.2f %% of a core), forwarder %.3f s, "
        "frames %d (%.1f a second), over %.1f s\n",
        scenario.c_str(), protocol.c_str(), main_seconds, 100 * main_seconds / elapsed,
        forwarder_seconds, frames - frames_before, (frames - frames_before) / elapsed, elapsed);
    if (scenario == "flood") {
        const Clock::time_point sent_at{Clock::duration(last_sent.load())};
        const double behind = std::chrono::duration<double>(all_applied - sent_at).count();
        std::printf(
            "flood of %d: everything applied %.2f s after the last event was sent; rows "
            "%zu; resident %.0f MiB above the start\n",
            downloads, behind, window->get_download_rows().size(),
            resident_mib() - resident_before);
    }
    return 0;
}
