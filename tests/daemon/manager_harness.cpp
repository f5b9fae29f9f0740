/*
 * Runs the real manager loop on a private runtime against temporary folders and keeps every UI
 * event it sends, so tests can send commands and inspect what followed. The constructor seeds
 * downloads.json, loads the manager state, spawns the loop and waits for its opening Settings
 * event. drain() moves received events into the history and into a WindowList that mirrors a
 * window. run() follows a command with a numbered marker prompt to find where the command's answer
 * ends, and wait_for() and eventually() poll with short sleeps. records() and edit_records() reach
 * the shared store by blocking on its lock from the test thread.
 */
#include "daemon/manager_harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "daemon/manager_loop.hpp"
#include "daemon/manager_state.hpp"
#include "download_store/store_file.hpp"
#include "platform/folders.hpp"

namespace vadm::test {
namespace {

// The status text that comes with a marker prompt. drain() drops one such status per marker prompt
// seen, so marker traffic stays out of the window and out of manager_texts.
constexpr const char* kMarkerStatus = "Download intercepted. Waiting for confirmation.";
constexpr const char* kMarkerPrefix = "test-marker-";

rt::Task<std::vector<DownloadRecord>> copy_records(const SharedStore& store) {
    // The store is locked for the whole copy, so the result is a consistent snapshot even while
    // the loop keeps changing the list.
    auto lock = store->lock();
    auto guard = co_await std::move(lock);
    co_return guard->downloads.to_vector();
}

// A test may change any field, the keys too, so the list is built anew from the result.
rt::Task<void> change_records(const SharedStore& store,
                              const std::function<void(std::vector<DownloadRecord>&)>& change) {
    auto lock = store->lock();
    auto guard = co_await std::move(lock);
    std::vector<DownloadRecord> records = guard->downloads.to_vector();
    change(records);
    // The list is replaced while the lock is still held, so the loop never sees a half-applied
    // change.
    guard->downloads = RecordList(std::move(records));
}

// Job statuses are recognised by prefix, so manager_texts can leave them out.
bool is_job_status(const std::string& text) {
    return text.starts_with("Starting download: ") || text.starts_with("Download completed: ");
}

}  // namespace

Config test_settings(const std::filesystem::path& download_dir) {
    Config settings;
    settings.default_connections = 4;
    settings.max_connections = 8;
    settings.chunk_size_mb = 1;
    settings.stall_timeout_secs = 5;
    settings.retry_count = 2;
    settings.retry_delay_secs = 1;
    settings.download_dir = download_dir.string();
    return settings;
}

DownloadRecord seeded(std::string id, std::string url, std::string output_file,
                      DownloadStatus status) {
    DownloadRecord record;
    record.id = std::move(id);
    record.url = std::move(url);
    record.output_file = std::move(output_file);
    record.status = status;
    return record;
}

ManagerHarness::ManagerHarness(std::vector<DownloadRecord> records,
                               std::function<void(Config&)> adjust)
    : download_dir_(root_ / "downloads") {
    // Set before anything is saved or loaded, so that the seeded store and the manager's own saves
    // live under the temporary root.
    config_home_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
    settings_ = test_settings(download_dir_);
    if (adjust) {
        adjust(settings_);
    }
    // With no records, nothing is written, and the manager starts without any downloads.json. A
    // failed save throws out of the constructor.
    if (!records.empty()) {
        DownloadStore seed{std::move(records)};
        auto written = runtime_.block_on(save_download_store(seed));
        if (!written) {
            throw std::runtime_error(written.error().report());
        }
    }
    // The manager gets the command receiver and a UI sender. The harness keeps the command sender,
    // to drive the manager, and the UI receiver, to observe it.
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    auto [ui_sender, ui_receiver] = rt::make_channel<UiEvent>();
    commands_.emplace(std::move(sender));
    events_.emplace(std::move(ui_receiver));
    auto loaded = runtime_.block_on(load_manager_state(settings_, std::move(receiver), ui_sender));
    if (!loaded) {
        throw std::runtime_error(loaded.error().report());
    }
    ManagerState state = std::move(loaded).value();
    // The store is shared with the loop. The copy kept here is what records() and edit_records()
    // lock.
    store_ = state.store;
    loop_.emplace(rt::spawn(runtime_.executor(), run_manager_loop(std::move(state))));
    // The loop's first two events, the list and the settings, open the history, so that
    // run() sees only what its command caused.
    if (!wait_for([](const UiEvent& e) { return std::holds_alternative<ui_event::Settings>(e); },
                  20s)) {
        throw std::runtime_error("the manager sent no settings at its start");
    }
}

ManagerHarness::~ManagerHarness() {
    // Jobs still running are stopped first, so that none of them outlives its folders.
    if (commands_) {
        run(command::PauseAll{}, 20s);
    }
    // Members are destroyed in reverse order of declaration, so root_ and its folders outlive
    // runtime_ and the loop handle.
    stop();
}

std::filesystem::path ManagerHarness::data_dir() const {
    return *platform::data_folder();
}

std::string ManagerHarness::saved_text() const {
    std::error_code error;
    // A missing file reads as empty text, so a test can poll before the first save. An error from
    // exists() also counts as missing.
    if (!std::filesystem::exists(data_dir() / "downloads.json", error)) {
        return {};
    }
    return read_file(data_dir() / "downloads.json");
}

void ManagerHarness::send(ManagerCommand command) {
    // Fails once stop() has reset the sender, or once the receiving end no longer accepts
    // commands.
    if (!commands_ || !commands_->send(std::move(command))) {
        throw std::runtime_error("the manager no longer takes commands");
    }
}

void ManagerHarness::drain() {
    // try_recv does not wait, so drain takes only what has already arrived. Marker prompts go into
    // the history without touching the window, and each one allows one following marker status to
    // be dropped. Every other event updates the window and then joins the history.
    while (auto event = events_->try_recv()) {
        if (auto* prompt = std::get_if<ui_event::BrowserPrompt>(&*event);
            prompt && prompt->prompt_id.starts_with(kMarkerPrefix)) {
            ++marker_statuses_to_skip_;
            history_.push_back(std::move(*event));  // kept until run() has seen it
            continue;
        }
        if (auto* status = std::get_if<ui_event::Status>(&*event);
            status && status->text == kMarkerStatus && marker_statuses_to_skip_ > 0) {
            --marker_statuses_to_skip_;
            continue;
        }
        window_.apply(*event);
        history_.push_back(std::move(*event));
    }
}

const std::vector<UiEvent>& ManagerHarness::history() {
    drain();
    return history_;
}

const WindowList& ManagerHarness::window() {
    drain();
    return window_;
}

std::vector<UiEvent> ManagerHarness::run(ManagerCommand command, std::chrono::milliseconds limit) {
    drain();
    const std::size_t start = history_.size();
    // Markers are numbered, so an earlier run's marker can never end this one.
    const std::string marker = kMarkerPrefix + std::to_string(++markers_sent_);
    send(std::move(command));
    send(command::PromptDownload{
        marker, "http://127.0.0.1:9/marker", std::nullopt, std::nullopt, {}});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        drain();
        // Scans from start on every poll. When the marker appears, the events before it are
        // returned and the marker is erased from the history. Example: with start 10 and the
        // marker at 14, events 10 to 13 are returned.
        for (std::size_t i = start; i < history_.size(); ++i) {
            auto* prompt = std::get_if<ui_event::BrowserPrompt>(&history_[i]);
            if (prompt && prompt->prompt_id == marker) {
                std::vector<UiEvent> events(history_.begin() + static_cast<std::ptrdiff_t>(start),
                                            history_.begin() + static_cast<std::ptrdiff_t>(i));
                history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(i));
                return events;
            }
        }
        // On timeout, the test is marked as failed but goes on with an empty list.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the manager did not answer within the limit";
            return {};
        }
        std::this_thread::sleep_for(2ms);
    }
}

std::optional<UiEvent> ManagerHarness::wait_for(const std::function<bool(const UiEvent&)>& match,
                                                std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t next = from;
    while (true) {
        drain();
        // next carries over between polls, so each event is matched once. A match is returned as a
        // copy and stays in the history, so a later call with the same from finds it again.
        for (; next < history_.size(); ++next) {
            if (match(history_[next])) {
                return history_[next];
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(2ms);
    }
}

std::vector<DownloadRecord> ManagerHarness::records() {
    // block_on runs the lock-and-copy task on the harness runtime and waits for it from this
    // thread.
    return runtime_.block_on(copy_records(store_));
}

std::optional<DownloadRecord> ManagerHarness::record(const std::string& id) {
    // Scans a fresh snapshot and returns the first record with that id.
    for (auto& record : records()) {
        if (record.id == id) {
            return record;
        }
    }
    return std::nullopt;
}

void ManagerHarness::edit_records(const std::function<void(std::vector<DownloadRecord>&)>& change) {
    runtime_.block_on(change_records(store_, change));
}

void ManagerHarness::stop() {
    // Dropping this sender closes the channel, which the loop ends on only if no copy from
    // command_sender() is still alive.
    commands_.reset();
    if (loop_) {
        // If the loop has not finished within 20 s, a failure is recorded, but the handle is
        // dropped anyway.
        const bool ended = eventually([this] { return loop_->is_finished(); }, 20s);
        EXPECT_TRUE(ended) << "the manager loop did not end after its channel closed";
        loop_.reset();
    }
}

std::vector<std::string> manager_texts(const std::vector<UiEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) {
        if (auto* status = std::get_if<ui_event::Status>(&event)) {
            // Job statuses are skipped, while every log line is kept with its prefix.
            if (!is_job_status(status->text)) {
                texts.push_back("status: " + status->text);
            }
        } else if (auto* line = std::get_if<ui_event::LogLine>(&event)) {
            texts.push_back("log: " + line->text);
        }
    }
    return texts;
}

std::function<bool(const UiEvent&)> is_status(std::string text) {
    return [text = std::move(text)](const UiEvent& event) {
        auto* status = std::get_if<ui_event::Status>(&event);
        return status && status->text == text;
    };
}

std::function<bool(const UiEvent&)> is_finished(std::string id) {
    return [id = std::move(id)](const UiEvent& event) {
        auto* finished = std::get_if<ui_event::Finished>(&event);
        return finished && finished->id == id;
    };
}

std::function<bool(const UiEvent&)> is_failed(std::string id) {
    return [id = std::move(id)](const UiEvent& event) {
        auto* failed = std::get_if<ui_event::Failed>(&event);
        return failed && failed->id == id;
    };
}

std::function<bool(const UiEvent&)> is_outcome(std::string id) {
    // Both matchers are built once, when is_outcome is called, and captured by value.
    return [finished = is_finished(id), failed = is_failed(id)](const UiEvent& event) {
        return finished(event) || failed(event);
    };
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so one that already holds returns true at
    // once, even with a zero limit. Checks are 5 ms apart.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace vadm::test
