#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "daemon/list_events.hpp"
#include "daemon/manager_commands.hpp"
#include "daemon/manager_events.hpp"
#include "daemon/output_paths.hpp"
#include "download_store/records.hpp"
#include "runtime/blocking.hpp"

namespace vadm::commands {
namespace {

namespace fs = std::filesystem;

// The newest record of the URL that a new download would duplicate; a cancelled one never
// counts.
rt::Task<std::optional<DownloadRecord>> find_matching(ManagerState& state, const std::string& url) {
    auto guard = co_await state.store->lock();
    const DownloadRecord* found = guard->downloads.first_with_url(
        url,
        [](const DownloadRecord& record) { return record.status != DownloadStatus::Cancelled; });
    if (found == nullptr) {
        co_return std::nullopt;
    }
    co_return *found;
}

// A paused, failed or queued copy of the URL runs again in place of a new download. Headers
// that came with the command replace the record's own.
rt::Task<void> resume_matching(ManagerState& state, const DownloadRecord& record,
                               const RequestHeaders& headers,
                               std::optional<std::uint64_t> connections) {
    const RequestHeaders chosen = headers.empty() ? record.request_headers : headers;
    {
        auto guard = co_await state.store->lock();
        set_record_status(guard->downloads, record.id, DownloadStatus::Running, std::nullopt);
        if (DownloadRecord* entry = guard->downloads.find(record.id); entry && !headers.empty()) {
            entry->request_headers = headers;
        }
        state.store->save_soon(guard);
        send_changes(state, record_changed(guard->downloads, record.id));
    }
    send_status(state,
                "Existing matching download found. Resuming it instead of creating a duplicate.");
    spawn_download_job(state, DownloadJob{connections.value_or(state.settings.default_connections),
                                          record.id, record.url, record.output_file, chosen});
}

// A record left "Running" without a job runs again with its own headers.
rt::Task<void> resume_stale(ManagerState& state, const DownloadRecord& record,
                            std::optional<std::uint64_t> connections) {
    {
        auto guard = co_await state.store->lock();
        set_record_status(guard->downloads, record.id, DownloadStatus::Running, std::nullopt);
        state.store->save_soon(guard);
        send_changes(state, record_changed(guard->downloads, record.id));
    }
    send_status(state, "Resuming existing stale download.");
    spawn_download_job(
        state, DownloadJob{connections.value_or(state.settings.default_connections), record.id,
                           record.url, record.output_file, record.request_headers});
}

// The record as it is now, for the window, as the list's answer to a refused duplicate.
rt::Task<void> resend_record(ManagerState& state, const std::string& id) {
    auto guard = co_await state.store->lock();
    send_changes(state, record_changed(guard->downloads, id));
}

rt::Task<Result<void>> create_download_folder(const std::string& folder) {
    auto create = rt::run_blocking([path = fs::path(folder)]() -> Result<void> {
        std::error_code error;
        fs::create_directories(path, error);
        if (error) {
            return Error::from_code(error);
        }
        return {};
    });
    co_return co_await std::move(create);
}

// The output files that a new download may not share: those of every record that is
// neither completed nor cancelled.
rt::Task<std::vector<std::string>> unfinished_outputs(ManagerState& state) {
    std::vector<std::string> taken;
    auto guard = co_await state.store->lock();
    for (const auto& record : guard->downloads) {
        if (record.status != DownloadStatus::Completed &&
            record.status != DownloadStatus::Cancelled) {
            taken.push_back(record.output_file);
        }
    }
    co_return taken;
}

// "dl-" and the millisecond stamp. Two downloads created within one millisecond would share
// an id, and every command names a download by it, so a stamp in use takes the next free one.
std::string fresh_download_id(const DownloadStore& store, const JobTable& jobs) {
    std::uint64_t stamp = unix_millis();
    while (true) {
        std::string id = "dl-" + std::to_string(stamp);
        if (!jobs.contains(id) && store.downloads.find(id) == nullptr) {
            return id;
        }
        ++stamp;
    }
}

rt::Task<void> start_new(ManagerState& state, const std::string& url, RequestHeaders headers,
                         const std::optional<std::string>& output_name,
                         std::optional<std::uint64_t> connections) {
    // The folder the output path is joined to (see requested_output_path).
    const std::string folder = without_control_characters(state.settings.download_dir);
    auto made = co_await create_download_folder(folder);
    if (!made) {
        send_log_line(state, "Failed to create download directory: " + folder);
        co_return;
    }
    auto requested = requested_output_path(folder, url, output_name);
    if (!requested) {
        send_log_line(state, requested.error().message());
        co_return;
    }
    auto taken = co_await unfinished_outputs(state);
    auto choose = rt::run_blocking([path = std::move(requested).value(), taken = std::move(taken)] {
        return choose_output_path(path, taken);
    });
    const std::string output_file = path_text(co_await std::move(choose));

    std::string id;
    {
        auto guard = co_await state.store->lock();
        id = fresh_download_id(*guard, state.active_jobs);
        DownloadRecord record;
        record.id = id;
        record.url = url;
        record.output_file = output_file;
        record.status = DownloadStatus::Running;
        record.request_headers = headers;
        guard->downloads.push_front(std::move(record));
        state.store->save_soon(guard);
        send_changes(state, record_added(guard->downloads.front()));
    }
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
    const auto matching = co_await find_matching(state, url);
    if (matching) {
        switch (matching->status) {
            case DownloadStatus::Queued:
            case DownloadStatus::Paused:
            case DownloadStatus::Failed: {
                auto resume = resume_matching(state, *matching, headers, command.connections);
                co_await std::move(resume);
                co_return;
            }
            case DownloadStatus::Running:
                if (state.active_jobs.contains(matching->id)) {
                    send_status(state, "This URL is already downloading.");
                    send_log_line(state, "Duplicate blocked: " + matching->url);
                    auto resend = resend_record(state, matching->id);
                    co_await std::move(resend);
                } else {
                    auto resume = resume_stale(state, *matching, command.connections);
                    co_await std::move(resume);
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
    auto start =
        start_new(state, url, std::move(headers), command.output_path, command.connections);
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
