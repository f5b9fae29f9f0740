#include "callback_bridge.hpp"

#include <QMetaMethod>
#include <string>
#include <utility>

namespace vadm::ui {

namespace {

std::string text(const QString& value) {
    return value.toStdString();
}

// Runs a copy of the handler, so one that installs a replacement for itself finishes safely.
template <class Handler, class... Args>
void raise(const Handler& installed, Args&&... args) {
    if (const Handler handler = installed) {
        handler(std::forward<Args>(args)...);
    }
}

}  // namespace

CallbackBridge::CallbackBridge(const MainWindowCallbacks& callbacks) : callbacks_(callbacks) {}

Result<void> CallbackBridge::connect_to(QObject& component) {
    const QMetaObject& signals_side = *component.metaObject();
    const QMetaObject& slots_side = *metaObject();
    for (int i = slots_side.methodOffset(); i < slots_side.methodCount(); ++i) {
        const QMetaMethod slot = slots_side.method(i);
        if (slot.methodType() != QMetaMethod::Slot) {
            continue;
        }
        const int signal_index = signals_side.indexOfSignal(slot.methodSignature().constData());
        if (signal_index < 0) {
            return Error("The window component has no signal " +
                         slot.methodSignature().toStdString() + ".");
        }
        if (!QObject::connect(&component, signals_side.method(signal_index), this, slot)) {
            return Error("The window's signal " + slot.methodSignature().toStdString() +
                         " could not be connected.");
        }
    }
    return {};
}

void CallbackBridge::start_download(const QString& url, const QString& output_path,
                                    int connections) {
    raise(callbacks_.start_download, text(url), text(output_path), connections);
}

void CallbackBridge::confirm_prompt(const QString& prompt_id, const QString& url,
                                    const QString& file_name, const QString& category,
                                    bool remember_path) {
    raise(callbacks_.confirm_prompt, text(prompt_id), text(url), text(file_name), text(category),
          remember_path);
}

void CallbackBridge::cancel_prompt() {
    raise(callbacks_.cancel_prompt);
}

void CallbackBridge::prompt_later(const QString& prompt_id, const QString& url,
                                  const QString& file_name, const QString& category) {
    raise(callbacks_.prompt_later, text(prompt_id), text(url), text(file_name), text(category));
}

void CallbackBridge::browse_prompt_folder() {
    raise(callbacks_.browse_prompt_folder);
}

void CallbackBridge::add_category() {
    raise(callbacks_.add_category);
}

void CallbackBridge::pause_download(const QString& id) {
    raise(callbacks_.pause_download, text(id));
}

void CallbackBridge::resume_download(const QString& id) {
    raise(callbacks_.resume_download, text(id));
}

void CallbackBridge::cancel_download(const QString& id) {
    raise(callbacks_.cancel_download, text(id));
}

void CallbackBridge::pause_all() {
    raise(callbacks_.pause_all);
}

void CallbackBridge::resume_all() {
    raise(callbacks_.resume_all);
}

void CallbackBridge::cancel_incomplete() {
    raise(callbacks_.cancel_incomplete);
}

void CallbackBridge::clear_completed() {
    raise(callbacks_.clear_completed);
}

void CallbackBridge::open_file(const QString& id) {
    raise(callbacks_.open_file, text(id));
}

void CallbackBridge::open_folder(const QString& id) {
    raise(callbacks_.open_folder, text(id));
}

void CallbackBridge::remove_from_list(const QString& id) {
    raise(callbacks_.remove_from_list, text(id));
}

void CallbackBridge::save_settings(int default_connections, int max_connections, int chunk_size_mb,
                                   int stall_timeout_secs, int retry_count, int retry_delay_secs,
                                   const QString& download_dir) {
    raise(callbacks_.save_settings, default_connections, max_connections, chunk_size_mb,
          stall_timeout_secs, retry_count, retry_delay_secs, text(download_dir));
}

void CallbackBridge::download_selected(const QString& id) {
    raise(callbacks_.download_selected, text(id));
}

}  // namespace vadm::ui
