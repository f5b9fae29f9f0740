#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/shared_state.hpp"
#include "messages/messages.hpp"
#include "ui/main_window.hpp"

namespace vadm {

using WeakMainWindow = std::weak_ptr<ui::MainWindow>;

// The text without leading and trailing Unicode white space, or nothing when that leaves it
// empty.
[[nodiscard]] std::optional<std::string> trim_to_option(std::string_view text);

// The handlers of the window's callbacks. Each runs on the UI thread, sends at most one command
// without waiting and ignores a failed send (the manager is gone then). Handlers that need the
// window take a weak handle and skip their window writes once it is gone.
void on_start_download(const CommandSender& commands, const std::string& url,
                       const std::string& output_path, std::int32_t connections);
void on_confirm_prompt(PendingPrompts& pending_prompts, const CommandSender& commands,
                       const WeakMainWindow& window, const std::string& prompt_id,
                       const std::string& url, const std::string& file_name,
                       const std::string& category, bool remember_path);
void on_cancel_prompt(const WeakMainWindow& window, PendingPrompts& pending_prompts);
void on_prompt_later(PendingPrompts& pending_prompts, const WeakMainWindow& window,
                     const std::string& prompt_id, const std::string& url,
                     const std::string& file_name, const std::string& category);
void on_browse_prompt_folder(const WeakMainWindow& window);
void on_add_category(const WeakMainWindow& window);
void on_pause_download(const CommandSender& commands, const std::string& id);
void on_resume_download(const CommandSender& commands, const std::string& id);
void on_cancel_download(const CommandSender& commands, const std::string& id);
void on_pause_all(const CommandSender& commands);
void on_resume_all(const CommandSender& commands);
void on_cancel_incomplete(const CommandSender& commands);
void on_clear_completed(const CommandSender& commands);
void on_open_file(const CommandSender& commands, const std::string& id);
void on_open_folder(const CommandSender& commands, const std::string& id);
void on_remove_from_list(const CommandSender& commands, const std::string& id);
void on_save_settings(const CommandSender& commands, std::int32_t default_connections,
                      std::int32_t max_connections, std::int32_t chunk_size_mb,
                      std::int32_t stall_timeout_secs, std::int32_t retry_count,
                      std::int32_t retry_delay_secs, const std::string& download_dir);
// Also writes "Selected download: <id>" to standard output, whether or not the id is cached.
void on_download_selected(const WeakMainWindow& window, const DownloadsCache& downloads_cache,
                          const std::string& id);

// Installs all eighteen handlers on the window, from start_download to download_selected.
// Each command-sending handler keeps its own copy of `commands`; the handlers hold the window
// only weakly, so they go with it.
void register_ui_handlers(const std::shared_ptr<ui::MainWindow>& window,
                          const CommandSender& commands,
                          const SharedDownloadsCache& downloads_cache,
                          const SharedPendingPrompts& pending_prompts);

}  // namespace vadm
