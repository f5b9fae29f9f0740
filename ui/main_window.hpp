#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "download_row_data.hpp"
#include "main_window_callbacks.hpp"
#include "platform_window.hpp"

class QQmlEngine;
class QQuickWindow;
class QUrl;
class QVariant;

namespace vadm::ui {

class CallbackBridge;
class DownloadRowsModel;
class WindowProperty;

// The main window component as the shell sees it: typed properties with one getter and one
// setter each, the download list, and one handler per callback. It belongs to the thread that
// runs the UI event loop; every call is made there. The shell keeps the one strong handle and
// hands out std::weak_ptr copies.
class MainWindow {
    struct Passkey {};

  public:
    // Builds the component with every property at its default and creates its window, not yet
    // shown. A QGuiApplication (or QApplication) must exist.
    [[nodiscard]] static Result<std::shared_ptr<MainWindow>> create();
    // The same from another declaration of the component, for tests of what a window demands
    // of its declaration.
    [[nodiscard]] static Result<std::shared_ptr<MainWindow>> create(const QUrl& declaration);

    explicit MainWindow(Passkey);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Valid for the component's whole life.
    [[nodiscard]] PlatformWindow& window() { return *platform_window_; }

    // The download list, matched to the rows shown by id: rows whose values are unchanged stay
    // untouched, and a download keeps its row while others come and go.
    void set_download_rows(std::vector<DownloadRowData> rows);
    // Changes of the download list by id (DownloadRowsModel::apply_changes).
    void change_download_rows(const std::vector<std::string>& removed,
                              std::vector<DownloadRowData> changed,
                              std::vector<DownloadRowData> added);
    [[nodiscard]] std::vector<DownloadRowData> get_download_rows() const;
    [[nodiscard]] DownloadRowsModel& download_rows_model() { return *rows_; }

    [[nodiscard]] std::string get_selected_id() const;
    void set_selected_id(const std::string& value);
    [[nodiscard]] std::string get_percent_text() const;
    void set_percent_text(const std::string& value);
    [[nodiscard]] float get_progress() const;
    void set_progress(float value);
    [[nodiscard]] std::string get_downloaded_text() const;
    void set_downloaded_text(const std::string& value);
    [[nodiscard]] std::string get_speed_text() const;
    void set_speed_text(const std::string& value);
    [[nodiscard]] std::string get_status_text() const;
    void set_status_text(const std::string& value);
    [[nodiscard]] std::string get_log_text() const;
    void set_log_text(const std::string& value);

    [[nodiscard]] std::int32_t get_default_connections() const;
    void set_default_connections(std::int32_t value);
    [[nodiscard]] std::int32_t get_max_connections() const;
    void set_max_connections(std::int32_t value);
    [[nodiscard]] std::int32_t get_chunk_size_mb() const;
    void set_chunk_size_mb(std::int32_t value);
    [[nodiscard]] std::int32_t get_stall_timeout_secs() const;
    void set_stall_timeout_secs(std::int32_t value);
    [[nodiscard]] std::int32_t get_retry_count() const;
    void set_retry_count(std::int32_t value);
    [[nodiscard]] std::int32_t get_retry_delay_secs() const;
    void set_retry_delay_secs(std::int32_t value);
    [[nodiscard]] std::string get_download_dir() const;
    void set_download_dir(const std::string& value);

    [[nodiscard]] bool get_prompt_visible() const;
    void set_prompt_visible(bool value);
    [[nodiscard]] std::string get_prompt_id() const;
    void set_prompt_id(const std::string& value);
    [[nodiscard]] std::string get_prompt_url() const;
    void set_prompt_url(const std::string& value);
    [[nodiscard]] std::string get_prompt_file_name() const;
    void set_prompt_file_name(const std::string& value);
    [[nodiscard]] std::string get_prompt_file_size() const;
    void set_prompt_file_size(const std::string& value);
    [[nodiscard]] std::string get_prompt_save_as() const;
    void set_prompt_save_as(const std::string& value);
    [[nodiscard]] std::string get_prompt_category() const;
    void set_prompt_category(const std::string& value);
    [[nodiscard]] std::string get_prompt_folder() const;
    void set_prompt_folder(const std::string& value);
    [[nodiscard]] std::string get_prompt_description() const;
    void set_prompt_description(const std::string& value);
    [[nodiscard]] bool get_prompt_remember_path() const;
    void set_prompt_remember_path(bool value);

    [[nodiscard]] std::string get_page() const;
    void set_page(const std::string& value);
    [[nodiscard]] std::string get_new_url() const;
    void set_new_url(const std::string& value);
    [[nodiscard]] std::string get_new_output_path() const;
    void set_new_output_path(const std::string& value);
    [[nodiscard]] std::int32_t get_new_connections() const;
    void set_new_connections(std::int32_t value);
    [[nodiscard]] std::int32_t get_downloads_count() const;
    void set_downloads_count(std::int32_t value);
    [[nodiscard]] std::int32_t get_paused_count() const;
    void set_paused_count(std::int32_t value);
    [[nodiscard]] bool get_status_ok() const;
    void set_status_ok(bool value);

    // One handler per callback; installing another replaces it. A callback without a handler
    // is dropped.
    void on_start_download(StartDownloadHandler handler);
    void on_confirm_prompt(ConfirmPromptHandler handler);
    void on_cancel_prompt(NoArgsHandler handler);
    void on_prompt_later(PromptLaterHandler handler);
    void on_browse_prompt_folder(NoArgsHandler handler);
    void on_add_category(NoArgsHandler handler);
    void on_pause_download(IdHandler handler);
    void on_resume_download(IdHandler handler);
    void on_cancel_download(IdHandler handler);
    void on_pause_all(NoArgsHandler handler);
    void on_resume_all(NoArgsHandler handler);
    void on_cancel_incomplete(NoArgsHandler handler);
    void on_clear_completed(NoArgsHandler handler);
    void on_open_file(IdHandler handler);
    void on_open_folder(IdHandler handler);
    void on_remove_from_list(IdHandler handler);
    void on_save_settings(SaveSettingsHandler handler);
    void on_download_selected(IdHandler handler);

  private:
    [[nodiscard]] Result<void> build(const QUrl& declaration);
    [[nodiscard]] QVariant read(WindowProperty property) const;
    void write(WindowProperty property, const QVariant& value);
    [[nodiscard]] std::string read_text(WindowProperty property) const;
    void write_text(WindowProperty property, const std::string& value);

    MainWindowCallbacks callbacks_;
    std::unique_ptr<DownloadRowsModel> rows_;
    std::unique_ptr<CallbackBridge> bridge_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> root_;
    std::unique_ptr<PlatformWindow> platform_window_;
};

}  // namespace vadm::ui
