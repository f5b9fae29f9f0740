#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "daemon/manager_commands.hpp"
#include "daemon/manager_events.hpp"
#include "daemon/output_paths.hpp"
#include "download_store/records.hpp"
#include "messages/list_events.hpp"
#include "runtime/blocking.hpp"

namespace vadm::commands {
namespace {

namespace fs = std::filesystem;

using Guard = GuardedStore::Guard;

// The newest record of the URL that a new download would duplicate; a cancelled one never
// counts.
std::optional<DownloadRecord> find_matching(const Guard& guard, const std::string& url) {
    const DownloadRecord* found = guard->downloads.first_with_url(
        url,
        [](const DownloadRecord& record) { return record.status != DownloadStatus::Cancelled; });
    if (found == nullptr) {
        return std::nullopt;
    }
    return *found;
}

// A paused, failed or queued copy of the URL runs again in place of a new download. Headers
// that came with the command replace the record's own.
void resume_matching(ManagerState& state, Guard guard, const DownloadRecord& record,
                     const RequestHeaders& headers, std::optional<std::uint64_t> connections) {
    const RequestHeaders chosen = headers.empty() ? record.request_headers : headers;
    set_record_status(guard->downloads, record.id, DownloadStatus::Running, std::nullopt);
    if (DownloadRecord* entry = guard->downloads.find(record.id); entry && !headers.empty()) {
        entry->request_headers = headers;
    }
    state.store->save_soon(guard);
    send_changes(state, record_changed(guard->downloads, record.id));
    guard.unlock();
    send_status(state,
                "Existing matching download found. Resuming it instead of creating a duplicate.");
    spawn_download_job(state, DownloadJob{connections.value_or(state.settings.default_connections),
                                          record.id, record.url, record.output_file, chosen});
}

// A record left "Running" without a job runs again with its own headers.
void resume_stale(ManagerState& state, Guard guard, const DownloadRecord& record,
                  std::optional<std::uint64_t> connections) {
    set_record_status(guard->downloads, record.id, DownloadStatus::Running, std::nullopt);
    state.store->save_soon(guard);
    send_changes(state, record_changed(guard->downloads, record.id));
    guard.unlock();
    send_status(state, "Resuming existing stale download.");
    spawn_download_job(
        state, DownloadJob{connections.value_or(state.settings.default_connections), record.id,
                           record.url, record.output_file, record.request_headers});
}

// Where a new download goes: the download folder made (a failure is reported by the folder's
// name), then the path chosen beside the files on disk and the outputs of the unfinished
// records. Runs on the blocking pool for a holder of the store's lock, which reads the list
// through the guard meanwhile.
struct Placement {
    bool folder_made = false;
    std::optional<fs::path> output;
};

Placement place_new(const std::string& folder, const Result<fs::path>& requested,
                    const RecordList& records) {
    std::error_code error;
    fs::create_directories(fs::path(folder), error);
    if (error) {
        return {};
    }
    if (!requested) {
        return {true, std::nullopt};
    }
    auto in_use = [&records](const std::string& path) {
        return records.any_with_output(path, [](const DownloadRecord& record) {
            return record.status != DownloadStatus::Completed &&
                   record.status != DownloadStatus::Cancelled;
        });
    };
    return {true, choose_output_path(requested.value(), in_use)};
}

// "dl-" and the millisecond stamp. Two downloads created within one millisecond would share
// an id, and every command names a download by it, so a stamp in use takes the next free one.
std::string fresh_download_id(const DownloadStore& store, const JobTable& jobs) {
    std::uint64_t stamp = unix_millis();
    while (true) {
        std::string id = download_id(stamp);
        if (!jobs.contains(id) && store.downloads.find(id) == nullptr) {
            return id;
        }
        ++stamp;
    }
}

// The new record goes in front, under the lock taken for the duplicate check: nothing else
// changes the list between the choice of its output and its insertion.
rt::Task<void> start_new(ManagerState& state, Guard guard, const std::string& url,
                         RequestHeaders headers, const std::optional<std::string>& output_name,
                         std::optional<std::uint64_t> connections) {
    // The folder the output path is joined to (see requested_output_path).
    const std::string folder = without_control_characters(state.settings.download_dir);
    const auto requested = requested_output_path(folder, url, output_name);
    auto place = rt::run_blocking([&folder, &requested, &records = guard->downloads] {
        return place_new(folder, requested, records);
    });
    const Placement placement = co_await std::move(place);
    if (!placement.folder_made) {
        guard.unlock();
        send_log_line(state, "Failed to create download directory: " + folder);
        co_return;
    }
    if (!placement.output) {
        guard.unlock();
        send_log_line(state, requested.error().message());
        co_return;
    }
    const std::string output_file = path_text(*placement.output);

    const std::string id = fresh_download_id(*guard, state.active_jobs);
    DownloadRecord record;
    record.id = id;
    record.url = url;
    record.output_file = output_file;
    record.status = DownloadStatus::Running;
    record.request_headers = headers;
    guard->downloads.push_front(std::move(record));
    state.store->save_soon(guard);
    send_changes(state, record_added(guard->downloads.front()));
    guard.unlock();
    spawn_download_job(state,
                       DownloadJob{connections, id, url, output_file, std::move(headers), true});
}

}  // namespace

rt::Task<void> start_download(ManagerState& state, command::StartDownload command) {
    const std::string url = trim(command.url);
    RequestHeaders headers = command.request_headers.value_or(RequestHeaders{});
    if (url.empty()) {
        send_log_line(state, "URL cannot be empty.");
        co_return;
    }
    auto lock = state.store->lock();
    auto guard = co_await std::move(lock);
    const auto matching = find_matching(guard, url);
    if (matching) {
        switch (matching->status) {
            case DownloadStatus::Queued:
            case DownloadStatus::Paused:
            case DownloadStatus::Failed:
                resume_matching(state, std::move(guard), *matching, headers, command.connections);
                co_return;
            case DownloadStatus::Running:
                if (state.active_jobs.contains(matching->id)) {
                    send_status(state, "This URL is already downloading.");
                    send_log_line(state, "Duplicate blocked: " + matching->url);
                    // The record as it is, as the list's answer.
                    send_changes(state, record_changed(guard->downloads, matching->id));
                } else {
                    resume_stale(state, std::move(guard), *matching, command.connections);
                }
                co_return;
            case DownloadStatus::Completed:
                send_status(state,
                            "This URL was already completed. Saving the new download as a new "
                            "copy.");
                break;
            case DownloadStatus::Cancelled:
                break;  // never matched
        }
    }
    auto start = start_new(state, std::move(guard), url, std::move(headers), command.output_path,
                           command.connections);
    co_await std::move(start);
}

rt::Task<void> prompt_download(ManagerState& state, command::PromptDownload command) {
    const std::string url = trim(command.url);
    if (url.empty()) {
        send_log_line(state, "Prompt download URL cannot be empty.");
        co_return;
    }
    std::optional<std::string> filename;
    if (command.filename && !is_blank(*command.filename)) {
        filename = trim(*command.filename);
    }
    std::optional<std::string> suggested = filename;
    if (!suggested) {
        if (auto from_url = file_name_from_url(url); from_url && !is_blank(*from_url)) {
            suggested = trim(*from_url);
        }
    }
    state.ui_events.send(ui_event::BrowserPrompt{
        std::move(command.prompt_id), url, std::move(filename), std::move(suggested),
        command.connections, std::move(command.request_headers)});
    send_status(state, "Download intercepted. Waiting for confirmation.");
    co_return;
}

}  // namespace vadm::commands
