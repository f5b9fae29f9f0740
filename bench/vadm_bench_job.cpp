// Runs one download job through the engine, without a window: a store of its own in a
// temporary data folder (or the one given), one running record, the job, and its outcome on
// standard output. The benchmark times it; the engine's crash test kills it mid-transfer.
//
//   vadm_bench_job URL OUTPUT [--connections N] [--chunk-mb N] [--ca FILE] [--data-dir DIR]
//                  [--receive-buffer BYTES] [--chunk-limit BYTES] [--workers N]
//                  [--jobs N] [--health-port PORT]
//
// With --jobs N, N jobs of the same URL run at once into OUTPUT.0 .. OUTPUT.<N-1>. With
// --health-port, the browser-integration endpoint runs on the same runtime on that port of
// 127.0.0.1, and a plain thread asks its /health every 20 ms while the jobs run; the answers'
// count and the slowest answer are printed before the outcome.
//
// Prints "finished" or "failed: <text>" as its last line; exit code 0 or 1 (2 for bad use).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "browser_integration/browser_server.hpp"
#include "common/clock.hpp"
#include "config/config.hpp"
#include "downloader/download_job.hpp"
#include "http/trust_store.hpp"
#include "messages/messages.hpp"
#include "runtime/abort_fence.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vadm;

struct Arguments {
    std::string url;
    std::string output;
    std::uint64_t connections = 8;
    std::uint64_t chunk_mb = 4;
    std::optional<std::string> ca_file;
    std::optional<std::string> data_dir;
    std::optional<std::size_t> receive_buffer;
    std::optional<std::size_t> chunk_limit;
    std::size_t workers = 0;  // one per logical processor, as the program has
    std::size_t jobs = 1;
    std::optional<unsigned short> health_port;
};

std::optional<Arguments> parse(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Arguments parsed;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        try {
            if (arg == "--connections" && has_value) {
                parsed.connections = std::stoull(args[++i]);
            } else if (arg == "--chunk-mb" && has_value) {
                parsed.chunk_mb = std::stoull(args[++i]);
            } else if (arg == "--ca" && has_value) {
                parsed.ca_file = args[++i];
            } else if (arg == "--data-dir" && has_value) {
                parsed.data_dir = args[++i];
            } else if (arg == "--receive-buffer" && has_value) {
                parsed.receive_buffer = std::stoull(args[++i]);
            } else if (arg == "--workers" && has_value) {
                parsed.workers = std::stoull(args[++i]);
            } else if (arg == "--jobs" && has_value) {
                parsed.jobs = std::max<std::size_t>(1, std::stoull(args[++i]));
            } else if (arg == "--health-port" && has_value) {
                parsed.health_port = static_cast<unsigned short>(std::stoul(args[++i]));
            } else if (arg == "--chunk-limit" && has_value) {
                parsed.chunk_limit = std::stoull(args[++i]);
            } else if (arg.rfind("--", 0) == 0) {
                return std::nullopt;
            } else {
                positional.push_back(arg);
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (positional.size() != 2) {
        return std::nullopt;
    }
    parsed.url = positional[0];
    parsed.output = positional[1];
    return parsed;
}

// A data folder that is removed again, unless the caller gave one.
class DataFolder {
  public:
    explicit DataFolder(const std::optional<std::string>& given) {
        if (given) {
            path_ = *given;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "vadm-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
        owned_ = true;
    }
    ~DataFolder() {
        if (owned_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    bool owned_ = false;
};

rt::Task<void> add_record(SharedStore store, DownloadRecord record) {
    auto lock = store->lock();
    auto guard = co_await std::move(lock);
    guard->downloads.push_front(std::move(record));
}

// Asks GET /health on 127.0.0.1:port every 20 ms until told to stop, each time on a new
// connection, and keeps the slowest round trip.
class HealthProbe {
  public:
    explicit HealthProbe(unsigned short port)
        : thread_([this, port] {
              while (!stop_) {
                  const auto started = std::chrono::steady_clock::now();
                  if (ask(port)) {
                      const auto took = std::chrono::steady_clock::now() - started;
                      ++answers_;
                      slowest_ = std::max(slowest_, took);
                  } else {
                      ++failures_;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~HealthProbe() { finish(); }
    HealthProbe(const HealthProbe&) = delete;
    HealthProbe& operator=(const HealthProbe&) = delete;

    void finish() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void print() const {
        std::cout << "health: " << answers_ << " answers, " << failures_ << " failures, slowest "
                  << std::chrono::duration<double, std::milli>(slowest_).count() << " ms"
                  << std::endl;
    }

  private:
    static bool ask(unsigned short port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool answered = false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            char reply[512];
            answered = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(request.size()) &&
                       ::recv(fd, reply, sizeof reply, 0) > 0;
        }
        ::close(fd);
        return answered;
    }

    std::atomic<bool> stop_{false};
    std::size_t answers_ = 0;
    std::size_t failures_ = 0;
    std::chrono::steady_clock::duration slowest_{};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << "usage: vadm_bench_job URL OUTPUT [--connections N] [--chunk-mb N] "
                     "[--ca FILE] [--data-dir DIR] [--receive-buffer BYTES] [--chunk-limit BYTES] "
                     "[--workers N]\n";
        return 2;
    }
    DataFolder data(arguments->data_dir);
    // The store's file lands in this folder's "vastrel_download_manager".
    ::setenv("XDG_CONFIG_HOME", data.path().c_str(), 1);

    Config settings = default_config();
    settings.chunk_size_mb = arguments->chunk_mb;
    settings.max_connections = std::max(settings.max_connections, arguments->connections);
    DownloadJob job;
    job.connections = arguments->connections;
    job.id = download_id(unix_millis());
    job.url = arguments->url;
    job.output_file = arguments->output;
    JobOptions options;
    // As the manager does: one store of trusted certificates for every job.
    options.client_options.trust_stores = std::make_shared<http::TrustStores>();
    if (arguments->ca_file) {
        options.client_options.ca_file = *arguments->ca_file;
    }
    if (arguments->receive_buffer) {
        options.client_options.receive_buffer = *arguments->receive_buffer;
    }
    if (arguments->chunk_limit) {
        options.client_options.chunk_limit = *arguments->chunk_limit;
    }

    rt::Runtime runtime(arguments->workers);
    auto store = std::make_shared<GuardedStore>();
    auto commands = rt::make_channel<ManagerCommand>();
    std::optional<rt::TaskHandle<void>> endpoint;
    if (arguments->health_port) {
        BrowserServerOptions server;
        server.endpoint = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                         *arguments->health_port);
        server.write_output = [](const std::string&) {};
        endpoint.emplace(
            rt::spawn(runtime.executor(), run_browser_server(commands.first, std::move(server))));
    }

    auto events = rt::make_channel<UiEvent>();
    std::vector<DownloadJob> jobs;
    std::vector<rt::TaskHandle<void>> handles;
    for (std::size_t i = 0; i < arguments->jobs; ++i) {
        DownloadJob one = job;
        one.id = download_id(unix_millis());
        if (arguments->jobs > 1) {
            one.output_file = arguments->output + "." + std::to_string(i);
        }
        DownloadRecord record;
        record.id = one.id;
        record.url = one.url;
        record.output_file = one.output_file;
        record.status = DownloadStatus::Running;
        runtime.block_on(add_record(store, record));
        jobs.push_back(one);
    }
    std::optional<HealthProbe> probe;
    if (arguments->health_port) {
        probe.emplace(*arguments->health_port);
    }
    for (const auto& one : jobs) {
        handles.push_back(rt::spawn(runtime.executor(),
                                    run_download_job(one, settings, events.first, store,
                                                     std::make_shared<rt::AbortFence>(), options)));
    }
    for (auto& handle : handles) {
        runtime.block_on(handle.join());
    }
    if (probe) {
        probe->finish();
        probe->print();
    }

    std::size_t finished = 0;
    while (auto event = events.second.try_recv()) {
        if (const auto* failed = std::get_if<ui_event::Failed>(&*event)) {
            std::cout << "failed: " << failed->error << std::endl;
            return 1;
        }
        if (std::holds_alternative<ui_event::Finished>(*event)) {
            ++finished;
        }
    }
    if (finished == jobs.size()) {
        std::cout << "finished" << std::endl;
        return 0;
    }
    std::cout << "failed: " << jobs.size() - finished << " jobs ended without an outcome"
              << std::endl;
    return 1;
}
