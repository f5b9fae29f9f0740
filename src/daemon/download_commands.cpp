/*
 * Handlers for the window's download commands, all working on ManagerState. active_jobs holds the
 * running jobs, and store guards the download records behind a lock obtained with co_await.
 * settings supplies the connection count. send_status, send_log_line, send_changes and ui_events
 * carry results back. Record changes follow one order: take the store lock, edit, pass the guard
 * to save_soon, then send the changed or removed ids. Running jobs are taken out of active_jobs
 * and stopped before their records are touched, and file-system work goes through run_blocking.
 */
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "config/config_file.hpp"
#include "daemon/manager_commands.hpp"
#include "daemon/manager_events.hpp"
#include "daemon/output_paths.hpp"
#include "download_store/records.hpp"
#include "download_store/store_file.hpp"
#include "messages/list_events.hpp"
#include "platform/opener.hpp"
#include "runtime/blocking.hpp"

namespace vadm::commands {
namespace {

namespace fs = std::filesystem;

// Returns a copy, or nothing. The caller can therefore use the record after this coroutine has
// released the lock.
rt::Task<std::optional<DownloadRecord>> look_up(ManagerState& state, const std::string& id) {
    auto lock = state.store->lock();
    auto guard = co_await std::move(lock);
    co_return find_record(guard->downloads, id);
}

// Sets the first record with the id to `status`, clears its error, saves and tells the
// window.
rt::Task<void> set_status_and_save(ManagerState& state, const std::string& id,
                                   DownloadStatus status) {
    // The lock is held across the edit, the save request and the message, so the change sent to
    // the window is the one handed to save_soon.
    auto lock = state.store->lock();
    auto guard = co_await std::move(lock);
    set_record_status(guard->downloads, id, status, std::nullopt);
    state.store->save_soon(guard);
    send_changes(state, record_changed(guard->downloads, id));
}

rt::Task<void> remove_and_save(ManagerState& state, const std::string& id) {
    auto lock = state.store->lock();
    auto guard = co_await std::move(lock);
    remove_record(*guard, id);
    state.store->save_soon(guard);
    send_changes(state, records_removed({id}));
}

// A resumed download runs with the connection count of the current settings.
void start_job(ManagerState& state, const DownloadRecord& record) {
    spawn_download_job(state, DownloadJob{state.settings.default_connections, record.id, record.url,
                                          record.output_file, record.request_headers});
}

// Asks the file system on the blocking pool; an entry that cannot be queried counts as absent.
rt::Task<bool> path_exists(const fs::path& path) {
    auto check = rt::run_blocking([path] {
        std::error_code error;
        // The error_code overload does not throw. On a failed query, exists returns false, which
        // is how an unreadable entry reads as absent.
        return fs::exists(path, error);
    });
    co_return co_await std::move(check);
}

rt::Task<Result<void>> open_path(const fs::path& path) {
    auto open = rt::run_blocking([path] { return platform::open_in_explorer(path); });
    co_return co_await std::move(open);
}

// The folder that OpenFolder shows: the output path itself when it is a folder, else the
// folder that holds (or will hold) the file, "." when the path names none.
rt::Task<fs::path> folder_of(const fs::path& output) {
    auto find = rt::run_blocking([output] {
        std::error_code error;
        // is_directory with an error code returns false for a missing path, so a file not yet
        // written falls through to its parent. Example: downloads/a.zip gives downloads, and a
        // bare a.zip gives ".".
        if (fs::is_directory(output, error)) {
            return output;
        }
        fs::path parent = output.parent_path();
        return parent.empty() ? fs::path(".") : parent;
    });
    co_return co_await std::move(find);
}

std::string count_text(std::size_t n) {
    return std::to_string(n);
}

}  // namespace

rt::Task<void> pause_download(ManagerState& state, command::PauseDownload command) {
    const std::string& id = command.id;
    if (is_blank(id)) {
        send_status(state, "Select a download first.");
        co_return;
    }
    // take removes the job from active_jobs before it is stopped. Other commands therefore stop
    // treating it as running while the stop is awaited.
    if (auto job = state.active_jobs.take(id)) {
        auto stop = stop_job(*job);
        co_await std::move(stop);
        // A job can record "Completed" just before it is stopped; a finished file is never
        // turned back into a paused download, which a resume would fetch all over again.
        bool completed = false;
        {
            // The status is read again after the stop, under the lock, because the job may have
            // finished in the meantime.
            auto lock = state.store->lock();
            auto guard = co_await std::move(lock);
            const auto record = find_record(guard->downloads, id);
            completed = record && record->status == DownloadStatus::Completed;
            if (!completed) {
                set_record_status(guard->downloads, id, DownloadStatus::Paused, std::nullopt);
                state.store->save_soon(guard);
                send_changes(state, record_changed(guard->downloads, id));
            }
        }
        if (completed) {
            send_status(state, "Completed downloads cannot be paused.");
            co_return;
        }
        send_status(state, "Download paused. Resume will continue from saved metadata.");
        co_return;
    }
    // With no running job, the record is re-marked Paused only when it exists and is not
    // Completed. The lookup and the save take the lock separately.
    auto look = look_up(state, id);
    const auto record = co_await std::move(look);
    if (!record) {
        send_status(state, "Selected download not found.");
        co_return;
    }
    if (record->status == DownloadStatus::Completed) {
        send_status(state, "Completed downloads cannot be paused.");
        co_return;
    }
    auto save = set_status_and_save(state, id, DownloadStatus::Paused);
    co_await std::move(save);
    send_status(state, "Download marked as paused.");
}

rt::Task<void> resume_download(ManagerState& state, command::ResumeDownload command) {
    const std::string& id = command.id;
    if (is_blank(id)) {
        send_status(state, "Select a download first.");
        co_return;
    }
    // A download that already has a job is refused, so it is never started twice.
    if (state.active_jobs.contains(id)) {
        send_status(state, "Selected download is already running.");
        co_return;
    }
    auto look = look_up(state, id);
    const auto record = co_await std::move(look);
    if (!record) {
        send_status(state, "Selected download not found.");
        co_return;
    }
    if (record->status == DownloadStatus::Completed) {
        send_status(state, "This download is already completed.");
        co_return;
    }
    // Cancelled records are not restarted; the message points the user to adding the download
    // again.
    if (record->status == DownloadStatus::Cancelled) {
        send_status(state, "This download was cancelled. Start it again as a new download.");
        co_return;
    }
    // The record is marked Running and saved before the job starts. The job is built from the copy
    // that look_up returned.
    auto save = set_status_and_save(state, id, DownloadStatus::Running);
    co_await std::move(save);
    start_job(state, *record);
}

rt::Task<void> cancel_download(ManagerState& state, command::CancelDownload command) {
    const std::string& id = command.id;
    if (is_blank(id)) {
        send_status(state, "Select a download first.");
        co_return;
    }
    // Any running job is stopped and awaited first, so file deletion begins only after stop_job's
    // task has finished.
    if (auto job = state.active_jobs.take(id)) {
        auto stop = stop_job(*job);
        co_await std::move(stop);
    }
    auto look = look_up(state, id);
    const auto record = co_await std::move(look);
    if (!record) {
        send_status(state, "Selected download not found.");
        co_return;
    }
    // A Completed download keeps its file, and only the record is dropped. A failed delete is
    // logged, and the record is still removed.
    if (record->status != DownloadStatus::Completed) {
        auto delete_files = delete_incomplete_files(record->output_file);
        auto deleted = co_await std::move(delete_files);
        if (!deleted) {
            send_log_line(state, "Failed to delete incomplete files: " + deleted.error().message());
        }
    }
    auto drop = remove_and_save(state, id);
    co_await std::move(drop);
    send_status(state, "Download cancelled and removed from list.");
    // record is the copy from look_up, so its output path is still available after the record has
    // left the store.
    send_log_line(state, "Cancelled and removed: " + record->output_file);
}

rt::Task<void> pause_all(ManagerState& state) {
    if (state.active_jobs.empty()) {
        send_status(state, "No active downloads to pause.");
        co_return;
    }
    // Every job is taken and stopped together before any record changes.
    auto jobs = state.active_jobs.take_all();
    auto stop = stop_jobs(jobs);
    co_await std::move(stop);
    {
        auto lock = state.store->lock();
        auto guard = co_await std::move(lock);
        std::vector<std::string> paused;
        for (const auto& [id, job] : jobs) {
            DownloadRecord* record = guard->downloads.find(id);
            // A job that recorded Completed before stopping keeps that status. Only the other
            // records become Paused with their error cleared, and only those are reported to the
            // window.
            if (record && record->status != DownloadStatus::Completed) {
                record->status = DownloadStatus::Paused;
                record->error.reset();
                paused.push_back(id);
            }
        }
        state.store->save_soon(guard);
        send_changes(state, records_changed(guard->downloads, paused));
    }
    send_status(state, "Paused " + count_text(jobs.size()) + " active download(s).");
    send_log_line(state, "Paused all active downloads: " + count_text(jobs.size()));
}

rt::Task<void> resume_all(ManagerState& state) {
    std::vector<DownloadRecord> resumable;
    {
        // Copies are gathered under a first lock. Both Paused and Failed records qualify, except
        // ids that already have a job.
        auto lock = state.store->lock();
        auto guard = co_await std::move(lock);
        for (const auto& record : guard->downloads) {
            const bool stopped =
                record.status == DownloadStatus::Paused || record.status == DownloadStatus::Failed;
            if (stopped && !state.active_jobs.contains(record.id)) {
                resumable.push_back(record);
            }
        }
    }
    if (resumable.empty()) {
        send_status(state, "No paused or failed downloads to resume.");
        co_return;
    }
    {
        // The lock is taken again to mark the records Running and save them. Jobs are started from
        // the copies only after this lock is released.
        auto lock = state.store->lock();
        auto guard = co_await std::move(lock);
        std::vector<std::string> resumed;
        resumed.reserve(resumable.size());
        for (const auto& record : resumable) {
            set_record_status(guard->downloads, record.id, DownloadStatus::Running, std::nullopt);
            resumed.push_back(record.id);
        }
        state.store->save_soon(guard);
        send_changes(state, records_changed(guard->downloads, resumed));
    }
    for (const auto& record : resumable) {
        start_job(state, record);
    }
    send_status(state, "Resumed " + count_text(resumable.size()) + " download(s).");
    send_log_line(state, "Resumed all paused/failed downloads: " + count_text(resumable.size()));
}

rt::Task<void> cancel_incomplete(ManagerState& state) {
    // Every running job is stopped, including ones whose records are already Completed, before the
    // incomplete records are gathered.
    auto jobs = state.active_jobs.take_all();
    auto stop = stop_jobs(jobs);
    co_await std::move(stop);
    std::vector<DownloadRecord> incomplete;
    {
        auto lock = state.store->lock();
        auto guard = co_await std::move(lock);
        for (const auto& record : guard->downloads) {
            if (record.status != DownloadStatus::Completed) {
                incomplete.push_back(record);
            }
        }
    }
    if (incomplete.empty()) {
        send_status(state, "No incomplete downloads to cancel.");
        co_return;
    }
    // Files are deleted one record at a time without holding the store lock. A failure is logged,
    // and that record is still removed below.
    for (const auto& record : incomplete) {
        auto delete_files = delete_incomplete_files(record.output_file);
        auto deleted = co_await std::move(delete_files);
        if (!deleted) {
            send_log_line(state, "Failed to delete incomplete files for " + record.output_file +
                                     ": " + deleted.error().message());
        }
    }
    {
        auto lock = state.store->lock();
        auto guard = co_await std::move(lock);
        // Removal goes by the ids gathered earlier; the set makes each erase_if test a hash
        // lookup.
        std::unordered_set<std::string> gone;
        for (const auto& record : incomplete) {
            gone.insert(record.id);
        }
        guard->downloads.erase_if(
            [&gone](const DownloadRecord& record) { return gone.contains(record.id); });
        state.store->save_soon(guard);
        std::vector<std::string> removed;
        removed.reserve(incomplete.size());
        for (const auto& record : incomplete) {
            removed.push_back(record.id);
        }
        send_changes(state, records_removed(std::move(removed)));
    }
    send_status(state, "Cancelled and deleted " + count_text(incomplete.size()) +
                           " incomplete download(s).");
    send_log_line(state, "Cancelled all incomplete downloads: " + count_text(incomplete.size()));
}

rt::Task<void> clear_completed(ManagerState& state) {
    // This first pass only counts, to decide whether there is anything to clear.
    std::size_t completed = 0;
    {
        auto lock = state.store->lock();
        auto guard = co_await std::move(lock);
        for (const auto& record : guard->downloads) {
            completed += record.status == DownloadStatus::Completed ? 1 : 0;
        }
    }
    if (completed == 0) {
        send_status(state, "No completed downloads to clear.");
        co_return;
    }
    {
        auto lock = state.store->lock();
        auto guard = co_await std::move(lock);
        std::vector<std::string> removed;
        // erase_if's return value replaces the earlier count, so the message reports the records
        // actually removed under this second lock.
        completed = guard->downloads.erase_if([&removed](const DownloadRecord& record) {
            const bool done = record.status == DownloadStatus::Completed;
            if (done) {
                removed.push_back(record.id);
            }
            return done;
        });
        state.store->save_soon(guard);
        send_changes(state, records_removed(std::move(removed)));
    }
    send_status(state, "Cleared " + count_text(completed) +
                           " completed download(s) from the list. Files were kept.");
    send_log_line(state, "Cleared completed downloads from history: " + count_text(completed));
}

rt::Task<void> open_file(ManagerState& state, command::OpenFile command) {
    if (is_blank(command.id)) {
        send_status(state, "Select a completed download first.");
        co_return;
    }
    auto look = look_up(state, command.id);
    const auto record = co_await std::move(look);
    if (!record) {
        send_status(state, "Selected download not found.");
        co_return;
    }
    // Only Completed records are opened. The existence check runs on the blocking pool before the
    // platform opener is called.
    if (record->status != DownloadStatus::Completed) {
        send_status(state, "Only completed downloads can be opened.");
        co_return;
    }
    const fs::path file = record->output_file;
    auto check = path_exists(file);
    if (!co_await std::move(check)) {
        send_status(state, "File does not exist: " + record->output_file);
        co_return;
    }
    auto open = open_path(file);
    auto opened = co_await std::move(open);
    if (!opened) {
        send_status(state, "Failed to open file: " + opened.error().message());
        co_return;
    }
    send_status(state, "Opening file.");
}

rt::Task<void> open_folder(ManagerState& state, command::OpenFolder command) {
    if (is_blank(command.id)) {
        send_status(state, "Select a download first.");
        co_return;
    }
    auto look = look_up(state, command.id);
    const auto record = co_await std::move(look);
    if (!record) {
        send_status(state, "Selected download not found.");
        co_return;
    }
    const fs::path output = record->output_file;
    auto find = folder_of(output);
    // The folder is worked out before the existence check, so an output file that is missing still
    // leads to its folder.
    const fs::path folder = co_await std::move(find);
    auto check = path_exists(folder);
    if (!co_await std::move(check)) {
        send_status(state, "Folder does not exist: " + path_text(folder));
        co_return;
    }
    auto open = open_path(folder);
    auto opened = co_await std::move(open);
    if (!opened) {
        send_status(state, "Failed to open folder: " + opened.error().message());
        co_return;
    }
    send_status(state, "Opening folder.");
}

rt::Task<void> remove_from_list(ManagerState& state, command::RemoveFromList command) {
    const std::string& id = command.id;
    if (is_blank(id)) {
        send_status(state, "Select a completed download first.");
        co_return;
    }
    // A record with a running job is refused here, whereas cancel stops the job first.
    if (state.active_jobs.contains(id)) {
        send_status(state,
                    "Cannot remove a running download from the list. Pause or cancel it first.");
        co_return;
    }
    auto look = look_up(state, id);
    const auto record = co_await std::move(look);
    if (!record) {
        send_status(state, "Selected download not found.");
        co_return;
    }
    // Only Completed records may be removed this way, and the file stays on disk.
    if (record->status != DownloadStatus::Completed) {
        send_status(state,
                    "Remove From List is for completed downloads. Use Cancel + Delete for "
                    "incomplete downloads.");
        co_return;
    }
    auto drop = remove_and_save(state, id);
    co_await std::move(drop);
    send_status(state, "Download removed from list. File was kept.");
    send_log_line(state, "Removed from list, kept file: " + record->output_file);
}

rt::Task<void> save_settings(ManagerState& state, command::SaveSettings command) {
    // Normalising here makes the values kept in state and sent to the window the same ones
    // save_config writes. save_config normalises again, which changes nothing for values already
    // within the limits.
    const Config normalized = normalize_config(std::move(command.settings));
    auto save = save_config(normalized);
    auto saved = co_await std::move(save);
    // On failure only a log line is sent; state.settings and the window keep the previous values.
    if (!saved) {
        send_log_line(state, "Failed to save settings: " + saved.error().message());
        co_return;
    }
    // start_job reads default_connections from here, so later resumes use the new count.
    state.settings = normalized;
    state.ui_events.send(ui_event::Settings{normalized});
    send_status(state, "Settings saved successfully.");
    auto path = config_file_path();
    // A failed path lookup only changes the log text to the bare file name.
    send_log_line(state, "Settings updated and saved to " +
                             (path ? path_text(*path) : std::string("config.toml")));
}

}  // namespace vadm::commands
