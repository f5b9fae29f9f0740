#include "main/ui_events.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vadm {
namespace {

// The window's settings fields are 32-bit; a larger value keeps its low 32 bits.
std::int32_t low_32_bits(std::uint64_t value) {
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
        if (event.id == window_.get_selected_id()) {
            show_progress_details(window_, event.downloaded_bytes, event.total_bytes,
                                  event.speed_bps);
        }
    }

    void operator()(ui_event::DownloadList& event) {
        downloads_cache_.replace(event.downloads);
        const std::string selected = window_.get_selected_id();
        const auto found = std::find_if(
            event.downloads.begin(), event.downloads.end(),
            [&selected](const DownloadRecord& record) { return record.id == selected; });

        std::vector<ui::DownloadRowData> rows;
        rows.reserve(event.downloads.size());
        for (const DownloadRecord& record : event.downloads) {
            rows.push_back(build_download_row(record));
        }
        window_.set_download_rows(std::move(rows));

        if (selected.empty()) {
            return;
        }
        if (found == event.downloads.end()) {
            window_.set_selected_id("");
            clear_download_details(window_);
        } else {
            show_download_details(window_, *found);
        }
    }

    // The list with the changes applied, shown as a whole list: removed, then changed (in
    // place), then added in front (a record the list has already is replaced in place).
    void operator()(ui_event::DownloadChanges& event) {
        std::vector<DownloadRecord> records = downloads_cache_.snapshot();
        const std::unordered_set<std::string> removed(event.removed.begin(), event.removed.end());
        std::erase_if(records, [&removed](const DownloadRecord& record) {
            return removed.contains(record.id);
        });
        std::unordered_map<std::string, std::size_t> places;
        for (std::size_t i = records.size(); i-- > 0;) {
            places[records[i].id] = i;
        }
        std::vector<DownloadRecord> in_front;
        for (DownloadRecord& record : event.changed) {
            if (const auto place = places.find(record.id); place != places.end()) {
                records[place->second] = std::move(record);
            }
        }
        for (DownloadRecord& record : event.added) {
            if (const auto place = places.find(record.id); place != places.end()) {
                records[place->second] = std::move(record);
            } else {
                in_front.push_back(std::move(record));
            }
        }
        records.insert(records.begin(), std::make_move_iterator(in_front.begin()),
                       std::make_move_iterator(in_front.end()));
        ui_event::DownloadList list{std::move(records)};
        (*this)(list);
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
        if (replaced != event.prompt_id) {
            pending_prompts_.take(replaced);
        }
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
        window_.window().show();
        window_.window().request_redraw();
        window_.set_status_text("Download intercepted. Confirm save location.");
    }

    void operator()(ui_event::Finished& event) {
        if (event.id == window_.get_selected_id()) {
            window_.set_progress(1.0F);
            window_.set_percent_text("100%");
            window_.set_speed_text("Speed: 0 B/s");
        }
        append_log("Download task finished.");
    }

    void operator()(ui_event::Failed& event) {
        const std::string message = "Error: " + event.error;
        if (event.id == window_.get_selected_id()) {
            window_.set_status_text(message);
        }
        append_log(message);
    }

  private:
    void append_log(const std::string& line) {
        window_.set_log_text(append_log_line(window_.get_log_text(), line));
    }

    ui::MainWindow& window_;
    DownloadsCache& downloads_cache_;
    PendingPrompts& pending_prompts_;
};

}  // namespace

void apply_ui_event(UiEvent event, std::weak_ptr<ui::MainWindow> window,
                    SharedDownloadsCache downloads_cache, SharedPendingPrompts pending_prompts) {
    const std::shared_ptr<ui::MainWindow> shown = window.lock();
    if (!shown) {
        return;
    }
    std::visit(EventApplier(*shown, *downloads_cache, *pending_prompts), event);
}

}  // namespace vadm
