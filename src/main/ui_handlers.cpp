/*
 * Turns each window callback into at most one manager command, a status-line change or both,
 * always on the UI thread. register_ui_handlers installs lambdas that capture copies of the
 * command sender and the shared cache and prompt handles, plus one weak window handle, and forward
 * to the on_* functions. The prompt handlers take a pending prompt out of the shared store by its
 * id, so a prompt is used by whichever of confirm, cancel or later comes first. Settings are
 * raised to their lower limits before they are sent.
 */
#include "main/ui_handlers.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include "common/text.hpp"
#include "config/config.hpp"
#include "main/download_view.hpp"

namespace vadm {
namespace {

void send(const CommandSender& commands, ManagerCommand command) {
    // A failed send means the manager has ended; the command is dropped silently.
    static_cast<void>(commands.send(std::move(command)));
}

// The settings page's fields are bounded and never below 0; the lower limits are applied
// before widening, so no value can wrap around.
std::uint64_t at_least(std::int32_t value, std::int32_t minimum) {
    // std::max works on the signed values, so at_least(-5, 1) gives 1 and at_least(8, 1) gives 8;
    // a negative input becomes the minimum instead of a huge unsigned number.
    return static_cast<std::uint64_t>(std::max(value, minimum));
}

// Takes a reference, so the caller must already have locked the weak handle and checked it.
void hide_prompt(ui::MainWindow& window, const std::string& status) {
    window.set_prompt_visible(false);
    window.set_status_text(status);
}

// Does nothing once the window is destroyed.
void set_status(const WeakMainWindow& window, const std::string& status) {
    if (const std::shared_ptr<ui::MainWindow> shown = window.lock()) {
        shown->set_status_text(status);
    }
}

}  // namespace

std::optional<std::string> trim_to_option(std::string_view text) {
    const std::string_view trimmed = trim_view(text);
    // An empty input, or one of only white space, gives no value at all, so the command carries an
    // unset path rather than an empty one.
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// A negative count from the window becomes 0 through at_least, and the form never supplies request
// headers.
void on_start_download(const CommandSender& commands, const std::string& url,
                       const std::string& output_path, std::int32_t connections) {
    // The manager trims the URL itself; the spin box never goes below 1.
    send(commands, command::StartDownload{url, trim_to_option(output_path),
                                          at_least(connections, 0), std::nullopt});
}

void on_confirm_prompt(PendingPrompts& pending_prompts, const CommandSender& commands,
                       const WeakMainWindow& window, const std::string& prompt_id,
                       const std::string& url, const std::string& file_name,
                       const std::string& /*category*/, bool /*remember_path*/) {
    // take removes the prompt from the store, so a second confirm with the same id falls into the
    // else branch.
    std::optional<PendingPrompt> pending = pending_prompts.take(prompt_id);
    std::string status;
    if (pending) {
        // A blank file name falls back to the prompt's suggested filename, which may itself be
        // unset and then leaves the output path unset.
        std::optional<std::string> output_path = trim_to_option(file_name);
        if (!output_path) {
            output_path = std::move(pending->suggested_filename);
        }
        // The stored URL, connection count and request headers are used instead of the form's
        // values; only the file name can come from the form.
        send(commands,
             command::StartDownload{std::move(pending->url), std::move(output_path),
                                    pending->connections, std::move(pending->request_headers)});
        status = "Starting confirmed download.";
    } else {
        // Confirmed, cancelled or never received: what the form shows is all there is.
        send(commands,
             command::StartDownload{url, trim_to_option(file_name), std::nullopt, std::nullopt});
        status = "Starting download.";
    }
    // The command has already been sent whether or not the window exists; only hiding the prompt
    // and the status need it.
    if (const std::shared_ptr<ui::MainWindow> shown = window.lock()) {
        hide_prompt(*shown, status);
    }
}

void on_cancel_prompt(const WeakMainWindow& window, PendingPrompts& pending_prompts) {
    // Without a window there is no prompt id to read, so any pending prompt stays in the store.
    const std::shared_ptr<ui::MainWindow> shown = window.lock();
    if (!shown) {
        return;
    }
    const std::string prompt_id = shown->get_prompt_id();
    // An empty id means no prompt is shown, and the store is left alone.
    if (!prompt_id.empty()) {
        static_cast<void>(pending_prompts.take(prompt_id));
    }
    hide_prompt(*shown, "Download prompt cancelled.");
}

void on_prompt_later(PendingPrompts& pending_prompts, const WeakMainWindow& window,
                     const std::string& prompt_id, const std::string& /*url*/,
                     const std::string& /*file_name*/, const std::string& /*category*/) {
    // The prompt is discarded from the store as cancel does, and nothing is sent to the manager.
    static_cast<void>(pending_prompts.take(prompt_id));
    if (const std::shared_ptr<ui::MainWindow> shown = window.lock()) {
        hide_prompt(*shown, "Download Later is not implemented yet.");
    }
}

// Only the status line changes; no command is sent.
void on_browse_prompt_folder(const WeakMainWindow& window) {
    set_status(window,
               "Folder browsing from popup is not implemented yet. Type a relative path "
               "manually.");
}

void on_add_category(const WeakMainWindow& window) {
    set_status(window, "Custom categories will be added in the next upgrade.");
}

// These per-download handlers pass the window's id on unchecked.
void on_pause_download(const CommandSender& commands, const std::string& id) {
    send(commands, command::PauseDownload{id});
}

void on_resume_download(const CommandSender& commands, const std::string& id) {
    send(commands, command::ResumeDownload{id});
}

void on_cancel_download(const CommandSender& commands, const std::string& id) {
    send(commands, command::CancelDownload{id});
}

void on_pause_all(const CommandSender& commands) {
    send(commands, command::PauseAll{});
}

void on_resume_all(const CommandSender& commands) {
    send(commands, command::ResumeAll{});
}

void on_cancel_incomplete(const CommandSender& commands) {
    send(commands, command::CancelIncomplete{});
}

void on_clear_completed(const CommandSender& commands) {
    send(commands, command::ClearCompleted{});
}

void on_open_file(const CommandSender& commands, const std::string& id) {
    send(commands, command::OpenFile{id});
}

void on_open_folder(const CommandSender& commands, const std::string& id) {
    send(commands, command::OpenFolder{id});
}

void on_remove_from_list(const CommandSender& commands, const std::string& id) {
    send(commands, command::RemoveFromList{id});
}

void on_save_settings(const CommandSender& commands, std::int32_t default_connections,
                      std::int32_t max_connections, std::int32_t chunk_size_mb,
                      std::int32_t stall_timeout_secs, std::int32_t retry_count,
                      std::int32_t retry_delay_secs, const std::string& download_dir) {
    // max_connections against default_connections is the manager's normalising.
    Config settings;
    // Each field is raised to its minimum, e.g. inputs 0, -2, 0, 1, 0, 0 become 1, 1, 1, 3, 1, 1;
    // the stall timeout alone has a minimum of 3.
    settings.default_connections = at_least(default_connections, 1);
    settings.max_connections = at_least(max_connections, 1);
    settings.chunk_size_mb = at_least(chunk_size_mb, 1);
    settings.stall_timeout_secs = at_least(stall_timeout_secs, 3);
    settings.retry_count = at_least(retry_count, 1);
    settings.retry_delay_secs = at_least(retry_delay_secs, 1);
    // A directory of only white space counts as blank and is replaced by default_download_dir().
    settings.download_dir = is_blank(download_dir) ? default_download_dir() : download_dir;
    // Fields of Config not set above keep their default values.
    send(commands, command::SaveSettings{std::move(settings)});
}

void on_download_selected(const WeakMainWindow& window, const DownloadsCache& downloads_cache,
                          const std::string& id) {
    // The details pane is written only when the window is alive and the id is in the cache; find
    // hands back a copy, so the pane is filled from that copy.
    if (const std::shared_ptr<ui::MainWindow> shown = window.lock()) {
        // The window has set selected_id itself before raising the callback.
        if (const std::optional<DownloadRecord> record = downloads_cache.find(id)) {
            show_download_details(*shown, *record);
        }
    }
    // One write, so that lines of other threads cannot land inside it.
    std::cout << ("Selected download: " + id + "\n") << std::flush;
}

void register_ui_handlers(const std::shared_ptr<ui::MainWindow>& window,
                          const CommandSender& commands,
                          const SharedDownloadsCache& downloads_cache,
                          const SharedPendingPrompts& pending_prompts) {
    // One weak handle is built here and copied into each lambda; capturing the shared pointer
    // would keep the window alive through its own callbacks.
    const WeakMainWindow weak = window;
    // window must not be null, since it is dereferenced at once.
    ui::MainWindow& w = *window;

    // commands is captured by value, so every lambda owns its own sender.
    w.on_start_download([commands](const std::string& url, const std::string& output_path,
                                   std::int32_t connections) {
        on_start_download(commands, url, output_path, connections);
    });
    // The shared prompt handle is copied in and dereferenced on each call, so every prompt handler
    // works on the same store.
    w.on_confirm_prompt(
        [pending_prompts, commands, weak](const std::string& prompt_id, const std::string& url,
                                          const std::string& file_name, const std::string& category,
                                          bool remember_path) {
            on_confirm_prompt(*pending_prompts, commands, weak, prompt_id, url, file_name, category,
                              remember_path);
        });
    // This callback carries no prompt id; the handler reads it from the window itself.
    w.on_cancel_prompt([weak, pending_prompts] { on_cancel_prompt(weak, *pending_prompts); });
    w.on_prompt_later([pending_prompts, weak](const std::string& prompt_id, const std::string& url,
                                              const std::string& file_name,
                                              const std::string& category) {
        on_prompt_later(*pending_prompts, weak, prompt_id, url, file_name, category);
    });
    w.on_browse_prompt_folder([weak] { on_browse_prompt_folder(weak); });
    w.on_add_category([weak] { on_add_category(weak); });
    w.on_pause_download([commands](const std::string& id) { on_pause_download(commands, id); });
    w.on_resume_download([commands](const std::string& id) { on_resume_download(commands, id); });
    w.on_cancel_download([commands](const std::string& id) { on_cancel_download(commands, id); });
    w.on_pause_all([commands] { on_pause_all(commands); });
    w.on_resume_all([commands] { on_resume_all(commands); });
    w.on_cancel_incomplete([commands] { on_cancel_incomplete(commands); });
    w.on_clear_completed([commands] { on_clear_completed(commands); });
    w.on_open_file([commands](const std::string& id) { on_open_file(commands, id); });
    w.on_open_folder([commands](const std::string& id) { on_open_folder(commands, id); });
    w.on_remove_from_list([commands](const std::string& id) { on_remove_from_list(commands, id); });
    w.on_save_settings([commands](std::int32_t default_connections, std::int32_t max_connections,
                                  std::int32_t chunk_size_mb, std::int32_t stall_timeout_secs,
                                  std::int32_t retry_count, std::int32_t retry_delay_secs,
                                  const std::string& download_dir) {
        on_save_settings(commands, default_connections, max_connections, chunk_size_mb,
                         stall_timeout_secs, retry_count, retry_delay_secs, download_dir);
    });
    // The shared cache handle is copied into the lambda and dereferenced on each selection.
    w.on_download_selected([weak, downloads_cache](const std::string& id) {
        on_download_selected(weak, *downloads_cache, id);
    });
}

}  // namespace vadm
