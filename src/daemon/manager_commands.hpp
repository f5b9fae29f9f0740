#pragma once

#include "daemon/manager_state.hpp"
#include "messages/messages.hpp"
#include "runtime/task.hpp"

// The manager's commands, one function each. Each runs inside the manager loop, alone, after
// the finished jobs have left the table, and words its outcome as Status and LogLine events.
namespace vadm::commands {

// New work: a download to start (or an existing one to resume instead), a browser request
// to confirm.
rt::Task<void> start_download(ManagerState& state, command::StartDownload command);
rt::Task<void> prompt_download(ManagerState& state, command::PromptDownload command);

// One download.
rt::Task<void> pause_download(ManagerState& state, command::PauseDownload command);
rt::Task<void> resume_download(ManagerState& state, command::ResumeDownload command);
rt::Task<void> cancel_download(ManagerState& state, command::CancelDownload command);

// All of them.
rt::Task<void> pause_all(ManagerState& state);
rt::Task<void> resume_all(ManagerState& state);
rt::Task<void> cancel_incomplete(ManagerState& state);
rt::Task<void> clear_completed(ManagerState& state);

// The files, the list entry and the settings.
rt::Task<void> open_file(ManagerState& state, command::OpenFile command);
rt::Task<void> open_folder(ManagerState& state, command::OpenFolder command);
rt::Task<void> remove_from_list(ManagerState& state, command::RemoveFromList command);
rt::Task<void> save_settings(ManagerState& state, command::SaveSettings command);

}  // namespace vadm::commands
