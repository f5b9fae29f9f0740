/*
 * Declares the signatures of the main window's user actions and gathers one slot per action in
 * MainWindowCallbacks, to be filled in by whichever code reacts to them. Actions on a single
 * download pass its id, and prompt actions pass the prompt's id along with its URL, file name and
 * category.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vadm::ui {

// The handler types of the window's callbacks. Texts arrive as UTF-8.
using NoArgsHandler = std::function<void()>;
using IdHandler = std::function<void(const std::string& id)>;
using StartDownloadHandler = std::function<void(
    const std::string& url, const std::string& output_path, std::int32_t connections)>;
using ConfirmPromptHandler = std::function<void(
    const std::string& prompt_id, const std::string& url, const std::string& file_name,
    const std::string& category, bool remember_path)>;
using PromptLaterHandler =
    std::function<void(const std::string& prompt_id, const std::string& url,
                       const std::string& file_name, const std::string& category)>;
using SaveSettingsHandler = std::function<void(
    std::int32_t default_connections, std::int32_t max_connections, std::int32_t chunk_size_mb,
    std::int32_t stall_timeout_secs, std::int32_t retry_count, std::int32_t retry_delay_secs,
    const std::string& download_dir)>;

// One installed handler per callback; an empty one means the callback is dropped.
struct MainWindowCallbacks {
    StartDownloadHandler start_download;
    // Unlike prompt_later, this also reports whether the chosen path should be remembered.
    ConfirmPromptHandler confirm_prompt;
    NoArgsHandler cancel_prompt;
    PromptLaterHandler prompt_later;
    NoArgsHandler browse_prompt_folder;
    NoArgsHandler add_category;
    IdHandler pause_download;
    IdHandler resume_download;
    IdHandler cancel_download;
    NoArgsHandler pause_all;
    NoArgsHandler resume_all;
    NoArgsHandler cancel_incomplete;
    NoArgsHandler clear_completed;
    IdHandler open_file;
    IdHandler open_folder;
    IdHandler remove_from_list;
    // Receives every settings field at once, with chunk size in megabytes and the timeout and
    // delays in seconds, as the parameter names give them.
    SaveSettingsHandler save_settings;
    IdHandler download_selected;
};

}  // namespace vadm::ui
