/*
 * Applies one delivery of UI events to the main window on the UI thread. apply_ui_events visits
 * each event in order with a single EventApplier. The applier keeps the selected id for the
 * delivery, read from the window once. It also keeps the log text, read once and written back by
 * finish after the last event. List events also update the downloads cache that the details strip
 * reads from, and browser prompts register their request in the pending-prompts table.
 */
#include "main/ui_events.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vadm {
namespace {

// The window's settings fields are 32-bit; a larger value keeps its low 32 bits.
std::int32_t low_32_bits(std::uint64_t value) {
    // Example: 4294967301 (2^32 + 5) becomes 5; 3000000000 fits in 32 unsigned bits but comes out
    // negative as a signed value.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

class EventApplier {
  public:
    EventApplier(ui::MainWindow& window, DownloadsCache& downloads_cache,
                 PendingPrompts& pending_prompts)
        : window_(window), downloads_cache_(downloads_cache), pending_prompts_(pending_prompts) {}

    void operator()(ui_event::Status& event) { window_.set_status_text(event.text); }

    void operator()(ui_event::LogLine& event) { append_log(event.text); }

    // Only the details strip of the selected download follows progress; rows wait for the
    // next list.
    void operator()(ui_event::Progress& event) {
        if (event.id == selected_id()) {
            show_progress_details(window_, event.downloaded_bytes, event.total_bytes,
                                  event.speed_bps);
        }
    }

    void operator()(ui_event::DownloadList& event) {
        std::vector<ui::DownloadRowData> rows;
        rows.reserve(event.downloads.size());
        for (const DownloadRecord& record : event.downloads) {
            rows.push_back(build_download_row(record));
        }
        window_.set_download_rows(std::move(rows));

        // The cache is replaced only after the rows are built, since the records are moved into
        // it.
        downloads_cache_.replace(std::move(event.downloads));

        const std::string selected = selected_id();
        if (selected.empty()) {
            return;
        }
        // The selected download is looked up in the new list: if it is still there, its details
        // are refreshed; if it is gone, the selection and the strip are cleared.
        if (const std::optional<DownloadRecord> shown = downloads_cache_.find(selected)) {
            show_download_details(window_, *shown);
        } else {
            clear_selection();
            clear_download_details(window_);
        }
    }

    // Only the rows named change; the details strip follows the selected download when the
    // event names it, and is cleared when the download left the list.
    void operator()(ui_event::DownloadChanges& event) {
        std::vector<ui::DownloadRowData> changed;
        changed.reserve(event.changed.size());
        for (const DownloadRecord& record : event.changed) {
            changed.push_back(build_download_row(record));
        }
        std::vector<ui::DownloadRowData> added;
        added.reserve(event.added.size());
        for (const DownloadRecord& record : event.added) {
            added.push_back(build_download_row(record));
        }
        window_.change_download_rows(event.removed, std::move(changed), std::move(added));

        const std::string selected = selected_id();
        const auto names_selected = [&selected](const std::vector<DownloadRecord>& records) {
            return std::any_of(records.begin(), records.end(),
                               [&selected](const DownloadRecord& r) { return r.id == selected; });
        };
        // Both checks run before the records are moved into the cache below.
        const bool removed =
            !selected.empty() &&
            std::find(event.removed.begin(), event.removed.end(), selected) != event.removed.end();
        const bool named =
            !selected.empty() && (names_selected(event.changed) || names_selected(event.added));
        downloads_cache_.apply_changes(event.removed, std::move(event.changed),
                                       std::move(event.added));
        if (!removed && !named) {
            return;
        }
        // A download removed and added again in the same event is found here and stays selected.
        // One named only as a change of an id the cache does not hold leaves the strip as it was.
        if (const std::optional<DownloadRecord> record = downloads_cache_.find(selected)) {
            show_download_details(window_, *record);
        } else if (removed) {
            clear_selection();
            clear_download_details(window_);
        }
    }

    void operator()(ui_event::Settings& event) {
        const Config& settings = event.settings;
        window_.set_default_connections(low_32_bits(settings.default_connections));
        window_.set_max_connections(low_32_bits(settings.max_connections));
        window_.set_chunk_size_mb(low_32_bits(settings.chunk_size_mb));
        window_.set_stall_timeout_secs(low_32_bits(settings.stall_timeout_secs));
        window_.set_retry_count(low_32_bits(settings.retry_count));
        window_.set_retry_delay_secs(low_32_bits(settings.retry_delay_secs));
        window_.set_download_dir(settings.download_dir);
    }

    void operator()(ui_event::BrowserPrompt& event) {
        const std::string name =
            event.filename.value_or(event.suggested_filename.value_or(std::string("download.bin")));
        const std::string save_as = event.suggested_filename.value_or(name);
        const std::string category = file_category(name);
        // The form shows one prompt at a time: the one it showed until now can no longer be
        // confirmed or cancelled, and would otherwise hold its request (cookies included)
        // until the process ends.
        const std::string replaced = window_.get_prompt_id();
        // A repeated id is left to insert, which replaces its entry in place.
        if (replaced != event.prompt_id) {
            pending_prompts_.take(replaced);
        }
        // The url is copied, not moved, because the form fields below still read it; the other
        // fields are moved.
        pending_prompts_.insert(
            event.prompt_id,
            PendingPrompt{event.url, std::move(event.filename), std::move(event.suggested_filename),
                          event.connections, std::move(event.request_headers)});

        window_.set_prompt_id(event.prompt_id);
        window_.set_prompt_url(event.url);
        window_.set_prompt_file_name(name);
        window_.set_prompt_save_as(save_as);
        window_.set_prompt_category(category);
        window_.set_prompt_folder("");
        window_.set_prompt_description("");
        window_.set_prompt_remember_path(false);
        window_.set_prompt_file_size("");
        window_.set_prompt_visible(true);
        // The window is shown as well, since a prompt may arrive while the window is hidden to the
        // tray.
        window_.window().show();
        window_.window().request_redraw();
        window_.set_status_text("Download intercepted. Confirm save location.");
    }

    void operator()(ui_event::Finished& event) {
        if (event.id == selected_id()) {
            // Only the selected download's strip is set to complete; the log line is added for
            // every download.
            window_.set_progress(1.0F);
            window_.set_percent_text("100%");
            window_.set_speed_text("Speed: 0 B/s");
        }
        append_log("Download task finished.");
    }

    void operator()(ui_event::Failed& event) {
        const std::string message = "Error: " + event.error;
        if (event.id == selected_id()) {
            // The status line shows the error only for the selected download; every failure goes
            // to the log.
            window_.set_status_text(message);
        }
        append_log(message);
    }

    // Writes what the delivery gathered.
    void finish() {
        // Nothing is written when no event of the delivery added a line.
        if (log_read_) {
            window_.set_log_text(log_);
            log_read_ = false;
        }
    }

  private:
    // The selection, read from the window once per delivery: within one only the applier
    // changes it.
    const std::string& selected_id() {
        // Read once per delivery; later events see the cached value, which clear_selection keeps
        // in step.
        if (!selected_) {
            selected_ = window_.get_selected_id();
        }
        return *selected_;
    }
    void clear_selection() {
        window_.set_selected_id("");
        // The cache is set to an empty id rather than reset, so later events see no selection
        // without reading the window again.
        selected_ = std::string();
    }

    // Lines of one delivery gather here and reach the window together (finish): a long log is
    // read and written once per delivery, not once per line.
    void append_log(const std::string& line) {
        if (!log_read_) {
            log_ = window_.get_log_text();
            log_read_ = true;
        }
        append_log_line_to(log_, line);
    }

    ui::MainWindow& window_;
    DownloadsCache& downloads_cache_;
    PendingPrompts& pending_prompts_;
    std::optional<std::string> selected_;
    std::string log_;
    bool log_read_ = false;
};

}  // namespace

void apply_ui_events(std::vector<UiEvent> events, const std::weak_ptr<ui::MainWindow>& window,
                     const SharedDownloadsCache& downloads_cache,
                     const SharedPendingPrompts& pending_prompts) {
    // The lock keeps the window alive for the whole delivery; if the window is already gone, the
    // events are dropped unapplied.
    const std::shared_ptr<ui::MainWindow> shown = window.lock();
    if (!shown) {
        return;
    }
    EventApplier applier(*shown, *downloads_cache, *pending_prompts);
    for (UiEvent& event : events) {
        std::visit(applier, event);
    }
    applier.finish();
}

}  // namespace vadm
