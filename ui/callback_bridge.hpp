#pragma once

#include <QObject>
#include <QString>

#include "common/result.hpp"
#include "main_window_callbacks.hpp"

namespace vadm::ui {

// Receives the window component's signals and hands each to the handler installed for it.
class CallbackBridge final : public QObject {
    Q_OBJECT

  public:
    explicit CallbackBridge(const MainWindowCallbacks& callbacks);

    // Connects every callback signal of the component; fails when one is missing.
    [[nodiscard]] Result<void> connect_to(QObject& component);

  public slots:
    void start_download(const QString& url, const QString& output_path, int connections);
    void confirm_prompt(const QString& prompt_id, const QString& url, const QString& file_name,
                        const QString& category, bool remember_path);
    void cancel_prompt();
    void prompt_later(const QString& prompt_id, const QString& url, const QString& file_name,
                      const QString& category);
    void browse_prompt_folder();
    void add_category();
    void pause_download(const QString& id);
    void resume_download(const QString& id);
    void cancel_download(const QString& id);
    void pause_all();
    void resume_all();
    void cancel_incomplete();
    void clear_completed();
    void open_file(const QString& id);
    void open_folder(const QString& id);
    void remove_from_list(const QString& id);
    void save_settings(int default_connections, int max_connections, int chunk_size_mb,
                       int stall_timeout_secs, int retry_count, int retry_delay_secs,
                       const QString& download_dir);
    void download_selected(const QString& id);

  private:
    const MainWindowCallbacks& callbacks_;
};

}  // namespace vadm::ui
