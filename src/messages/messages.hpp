#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "download_store/download_record.hpp"
#include "runtime/channel.hpp"

namespace vadm {

// What the window and the browser endpoint ask of the manager.
namespace command {
struct StartDownload {
    std::string url;
    std::optional<std::string> output_path;
    std::optional<std::uint64_t> connections;
    std::optional<RequestHeaders> request_headers;
};
struct PromptDownload {
    std::string prompt_id;
    std::string url;
    std::optional<std::string> filename;
    std::optional<std::uint64_t> connections;
    RequestHeaders request_headers;
};
struct PauseDownload {
    std::string id;
};
struct ResumeDownload {
    std::string id;
};
struct CancelDownload {
    std::string id;
};
struct PauseAll {};
struct ResumeAll {};
struct CancelIncomplete {};
struct ClearCompleted {};
struct OpenFile {
    std::string id;
};
struct OpenFolder {
    std::string id;
};
struct RemoveFromList {
    std::string id;
};
struct SaveSettings {
    Config settings;
};
}  // namespace command

using ManagerCommand =
    std::variant<command::StartDownload, command::PromptDownload, command::PauseDownload,
                 command::ResumeDownload, command::CancelDownload, command::PauseAll,
                 command::ResumeAll, command::CancelIncomplete, command::ClearCompleted,
                 command::OpenFile, command::OpenFolder, command::RemoveFromList,
                 command::SaveSettings>;

// What the manager and the download jobs tell the window.
namespace ui_event {
struct Status {
    std::string text;
};
struct LogLine {
    std::string text;
};
struct Progress {
    std::string id;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    double speed_bps = 0.0;
};
struct DownloadList {
    std::vector<DownloadRecord> downloads;
};
struct Settings {
    Config settings;
};
struct BrowserPrompt {
    std::string prompt_id;
    std::string url;
    std::optional<std::string> filename;
    std::optional<std::string> suggested_filename;
    std::optional<std::uint64_t> connections;
    RequestHeaders request_headers;
};
struct Finished {
    std::string id;
};
struct Failed {
    std::string id;
    std::string error;
};
// What changed in the download list since the last list the window got (a DownloadList or
// DownloadChanges), by record id. After the first DownloadList of a run the manager's side
// sends these instead of whole copies, so that a change costs what it changes, not what the
// list holds.
struct DownloadChanges {
    // Ids of records gone from the list.
    std::vector<std::string> removed;
    // Records already in the list, with all their fields as they are now; each keeps its place.
    std::vector<DownloadRecord> changed;
    // New records, newest first: together, in this order, they go before every record the
    // window has.
    std::vector<DownloadRecord> added;
};
}  // namespace ui_event

using UiEvent = std::variant<ui_event::Status, ui_event::LogLine, ui_event::Progress,
                             ui_event::DownloadList, ui_event::Settings, ui_event::BrowserPrompt,
                             ui_event::Finished, ui_event::Failed, ui_event::DownloadChanges>;

// Progress of one transfer, from the engine to that job's progress forwarder.
namespace job_event {
struct SizeKnown {
    std::uint64_t total_bytes = 0;
};
struct BytesProgress {
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    double speed_bps = 0.0;
};
struct JobDone {};
}  // namespace job_event

using JobEvent = std::variant<job_event::SizeKnown, job_event::BytesProgress, job_event::JobDone>;

// What the manager hands to a new download job, besides its settings, the UI-event sender
// and the store.
struct DownloadJob {
    std::optional<std::uint64_t> connections;
    std::string id;
    std::string url;
    std::string output_file;
    RequestHeaders request_headers;
    // The first run of a new record, whose output path was chosen where nothing existed: the
    // output is created exclusively, so that a file that appeared there meanwhile is never
    // taken over. A resumed record's job continues the file of its own.
    bool new_output = false;
};

using CommandSender = rt::Sender<ManagerCommand>;
using CommandReceiver = rt::Receiver<ManagerCommand>;
using UiEventSender = rt::Sender<UiEvent>;
using UiEventReceiver = rt::Receiver<UiEvent>;
using JobEventSender = rt::Sender<JobEvent>;
using JobEventReceiver = rt::Receiver<JobEvent>;

// A byte count in 1024-based units: "512 B", "1.50 KB", "3.00 MB", "1.00 GB".
[[nodiscard]] std::string format_size(std::uint64_t bytes);

}  // namespace vadm
