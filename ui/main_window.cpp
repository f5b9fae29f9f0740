/*
 * Builds the main window from a QML component and exposes it to the shell as typed accessors.
 * create() checks for a graphical application, picks the scene graph and then runs build().
 * build() makes the engine, loads the component with the download rows model as an initial
 * property, and checks the declared properties. It then connects the callback bridge and wraps the
 * root in a PlatformWindow. After that, every getter and setter reads or writes a root property by
 * name. Each on_* method stores its handler in callbacks_, which the bridge received at
 * construction.
 */
#include "main_window.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <utility>

#include "callback_bridge.hpp"
#include "download_rows_model.hpp"
#include "scene_graph_choice.hpp"
#include "window_properties.hpp"

namespace vadm::ui {

namespace {

// Import path added to the engine so that modules packaged under this resource prefix resolve when
// the component is loaded.
constexpr const char* kImportRoot = "qrc:/qt/qml";
// The declaration that the parameterless create() loads; its path lies under kImportRoot.
constexpr const char* kComponentUrl = "qrc:/qt/qml/VaDM/Ui/MainWindow.qml";

}  // namespace

Result<std::shared_ptr<MainWindow>> MainWindow::create() {
    return create(QUrl(QString::fromLatin1(kComponentUrl)));
}

// qobject_cast succeeds for QGuiApplication and its subclasses, so an application that is only a
// QCoreApplication, or no application at all, fails here before any QML object is made.
Result<std::shared_ptr<MainWindow>> MainWindow::create(const QUrl& declaration) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return Error("No graphical application object exists to show a window.")
            .context("Could not create the main window");
    }
    // The rendering half of the platform backend: fixed before the first window exists.
    choose_scene_graph();
    // Passkey is private, so only members of MainWindow can call this public constructor;
    // make_shared still works because the key is built here.
    auto window = std::make_shared<MainWindow>(Passkey{});
    // On failure the shared_ptr is dropped on return, so a half-built window with its engine and
    // partial root is destroyed and only the error reaches the caller.
    if (Result<void> built = window->build(declaration); !built.ok()) {
        return std::move(built).error().context("Could not create the main window");
    }
    return window;
}

// callbacks_ is declared before rows_ and bridge_, so it is already constructed when the bridge is
// given it; reordering those members would hand the bridge an unconstructed object.
MainWindow::MainWindow(Passkey)
    : rows_(std::make_unique<DownloadRowsModel>()),
      bridge_(std::make_unique<CallbackBridge>(callbacks_)) {}

// Members are destroyed in reverse declaration order: platform_window_, then root_, then engine_,
// then bridge_ and rows_. The window therefore goes before the engine that created it and before
// the model it shows.
MainWindow::~MainWindow() = default;

Result<void> MainWindow::build(const QUrl& declaration) {
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QString::fromLatin1(kImportRoot));
    // The model is owned by rows_; CppOwnership keeps the QML engine from ever deleting it once
    // QML holds a reference.
    QQmlEngine::setObjectOwnership(rows_.get(), QQmlEngine::CppOwnership);

    QQmlComponent component(engine_.get(), declaration);
    // Creating from a component that is not ready crashes inside the toolkit.
    if (!component.isReady()) {
        // Checked before creation because create on a component with errors or still loading does
        // not yield a usable object; errorString collects the load errors.
        return Error(component.errorString().trimmed().toStdString())
            .context("Failed to load the window's declaration");
    }
    // Passing the model as an initial property sets it while the object is created, so bindings on
    // download_rows see the model rather than an unset value first.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QString::fromLatin1(WindowProperty("download_rows").name()),
          QVariant::fromValue<QObject*>(rows_.get())}}));
    // A null result means creation failed; the component's errorString then holds the reasons.
    if (!object) {
        return Error(component.errorString().trimmed().toStdString())
            .context("Failed to instantiate the window component");
    }
    // If the root is not a QQuickWindow, object still owns it and deletes it on this return.
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (window == nullptr) {
        return Error("The window component's root is not a window.");
    }
    // root_ takes ownership first and then object gives it up, so the window has exactly one
    // deleting owner; CppOwnership stops the engine from collecting it as well.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    root_.reset(window);
    static_cast<void>(object.release());

    // The property check's error is returned without added context; the window stays in root_ and
    // is destroyed with the half-built MainWindow.
    if (Result<void> declared = check_window_properties(*root_); !declared.ok()) {
        return declared;
    }

    if (Result<void> connected = bridge_->connect_to(*root_); !connected.ok()) {
        return std::move(connected).error().context("Failed to connect the window's callbacks");
    }
    // Made last, so window() has an object behind it only after build() succeeded, which create()
    // ensures before handing out the MainWindow.
    platform_window_ = std::make_unique<PlatformWindow>(*root_);
    return {};
}

// Looks the property up by name on the root; only valid after build(), since root_ is empty before
// it.
QVariant MainWindow::read(WindowProperty property) const {
    return root_->property(property.name());
}

void MainWindow::write(WindowProperty property, const QVariant& value) {
    // The window was made only once the component declared the property writable, so a refused
    // write means that the component's type for it cannot hold what the facade writes: the two
    // disagree, and a window that went on would show a value the shell never set.
    if (!root_->setProperty(property.name(), value)) {
        // qFatal ends the process, so no setter ever returns with the value silently dropped.
        qFatal("The window component refused a value of type %s for its property %s.",
               value.typeName(), property.name());
    }
}

// QVariant::toString gives an empty string for a value that cannot be converted, so a mistyped
// property reads as "".
std::string MainWindow::read_text(WindowProperty property) const {
    return read(property).toString().toStdString();
}

// The std::string is taken as UTF-8 when converted to QString.
void MainWindow::write_text(WindowProperty property, const std::string& value) {
    write(property, QString::fromStdString(value));
}

// Forwards to the model, which diffs the rows by id; see DownloadRowsModel::set_rows.
void MainWindow::set_download_rows(std::vector<DownloadRowData> rows) {
    rows_->set_rows(std::move(rows));
}

void MainWindow::change_download_rows(const std::vector<std::string>& removed,
                                      std::vector<DownloadRowData> changed,
                                      std::vector<DownloadRowData> added) {
    rows_->apply_changes(removed, std::move(changed), std::move(added));
}

std::vector<DownloadRowData> MainWindow::get_download_rows() const {
    return rows_->rows();
}

// clang-format off
std::string MainWindow::get_selected_id() const { return read_text("selected_id"); }
// Each accessor names its property with a string literal that converts to WindowProperty. A name
// the component did not declare or make writable would fail check_window_properties in build(),
// not here.
void MainWindow::set_selected_id(const std::string& value) { write_text("selected_id", value); }
std::string MainWindow::get_percent_text() const { return read_text("percent_text"); }
void MainWindow::set_percent_text(const std::string& value) { write_text("percent_text", value); }
// Stored as a double because the setter widens the float; the getter narrows it back, so a value
// such as 0.5 round-trips exactly.
float MainWindow::get_progress() const { return static_cast<float>(read("progress").toDouble()); }
void MainWindow::set_progress(float value) { write("progress", static_cast<double>(value)); }
std::string MainWindow::get_downloaded_text() const { return read_text("downloaded_text"); }
void MainWindow::set_downloaded_text(const std::string& value) { write_text("downloaded_text", value); }
std::string MainWindow::get_speed_text() const { return read_text("speed_text"); }
void MainWindow::set_speed_text(const std::string& value) { write_text("speed_text", value); }
std::string MainWindow::get_status_text() const { return read_text("status_text"); }
void MainWindow::set_status_text(const std::string& value) { write_text("status_text", value); }
std::string MainWindow::get_log_text() const { return read_text("log_text"); }
void MainWindow::set_log_text(const std::string& value) { write_text("log_text", value); }

// QVariant::toInt yields 0 when the stored value cannot be converted, so these getters never fail.
std::int32_t MainWindow::get_default_connections() const { return read("default_connections").toInt(); }
void MainWindow::set_default_connections(std::int32_t value) { write("default_connections", value); }
std::int32_t MainWindow::get_max_connections() const { return read("max_connections").toInt(); }
void MainWindow::set_max_connections(std::int32_t value) { write("max_connections", value); }
std::int32_t MainWindow::get_chunk_size_mb() const { return read("chunk_size_mb").toInt(); }
void MainWindow::set_chunk_size_mb(std::int32_t value) { write("chunk_size_mb", value); }
std::int32_t MainWindow::get_stall_timeout_secs() const { return read("stall_timeout_secs").toInt(); }
void MainWindow::set_stall_timeout_secs(std::int32_t value) { write("stall_timeout_secs", value); }
std::int32_t MainWindow::get_retry_count() const { return read("retry_count").toInt(); }
void MainWindow::set_retry_count(std::int32_t value) { write("retry_count", value); }
std::int32_t MainWindow::get_retry_delay_secs() const { return read("retry_delay_secs").toInt(); }
void MainWindow::set_retry_delay_secs(std::int32_t value) { write("retry_delay_secs", value); }
std::string MainWindow::get_download_dir() const { return read_text("download_dir"); }
void MainWindow::set_download_dir(const std::string& value) { write_text("download_dir", value); }

// toBool follows QVariant's conversion rules; a property holding text other than a boolean form
// reads as false.
bool MainWindow::get_prompt_visible() const { return read("prompt_visible").toBool(); }
void MainWindow::set_prompt_visible(bool value) { write("prompt_visible", value); }
std::string MainWindow::get_prompt_id() const { return read_text("prompt_id"); }
void MainWindow::set_prompt_id(const std::string& value) { write_text("prompt_id", value); }
std::string MainWindow::get_prompt_url() const { return read_text("prompt_url"); }
void MainWindow::set_prompt_url(const std::string& value) { write_text("prompt_url", value); }
std::string MainWindow::get_prompt_file_name() const { return read_text("prompt_file_name"); }
void MainWindow::set_prompt_file_name(const std::string& value) { write_text("prompt_file_name", value); }
std::string MainWindow::get_prompt_file_size() const { return read_text("prompt_file_size"); }
void MainWindow::set_prompt_file_size(const std::string& value) { write_text("prompt_file_size", value); }
std::string MainWindow::get_prompt_save_as() const { return read_text("prompt_save_as"); }
void MainWindow::set_prompt_save_as(const std::string& value) { write_text("prompt_save_as", value); }
std::string MainWindow::get_prompt_category() const { return read_text("prompt_category"); }
void MainWindow::set_prompt_category(const std::string& value) { write_text("prompt_category", value); }
std::string MainWindow::get_prompt_folder() const { return read_text("prompt_folder"); }
void MainWindow::set_prompt_folder(const std::string& value) { write_text("prompt_folder", value); }
std::string MainWindow::get_prompt_description() const { return read_text("prompt_description"); }
void MainWindow::set_prompt_description(const std::string& value) { write_text("prompt_description", value); }
bool MainWindow::get_prompt_remember_path() const { return read("prompt_remember_path").toBool(); }
void MainWindow::set_prompt_remember_path(bool value) { write("prompt_remember_path", value); }

std::string MainWindow::get_page() const { return read_text("page"); }
void MainWindow::set_page(const std::string& value) { write_text("page", value); }
std::string MainWindow::get_new_url() const { return read_text("new_url"); }
void MainWindow::set_new_url(const std::string& value) { write_text("new_url", value); }
std::string MainWindow::get_new_output_path() const { return read_text("new_output_path"); }
void MainWindow::set_new_output_path(const std::string& value) { write_text("new_output_path", value); }
std::int32_t MainWindow::get_new_connections() const { return read("new_connections").toInt(); }
void MainWindow::set_new_connections(std::int32_t value) { write("new_connections", value); }
std::int32_t MainWindow::get_downloads_count() const { return read("downloads_count").toInt(); }
void MainWindow::set_downloads_count(std::int32_t value) { write("downloads_count", value); }
std::int32_t MainWindow::get_paused_count() const { return read("paused_count").toInt(); }
void MainWindow::set_paused_count(std::int32_t value) { write("paused_count", value); }
bool MainWindow::get_status_ok() const { return read("status_ok").toBool(); }
void MainWindow::set_status_ok(bool value) { write("status_ok", value); }

// Each handler is moved into its slot of callbacks_, replacing any earlier one; an empty handler
// leaves that callback without one.
void MainWindow::on_start_download(StartDownloadHandler handler) { callbacks_.start_download = std::move(handler); }
void MainWindow::on_confirm_prompt(ConfirmPromptHandler handler) { callbacks_.confirm_prompt = std::move(handler); }
void MainWindow::on_cancel_prompt(NoArgsHandler handler) { callbacks_.cancel_prompt = std::move(handler); }
void MainWindow::on_prompt_later(PromptLaterHandler handler) { callbacks_.prompt_later = std::move(handler); }
void MainWindow::on_browse_prompt_folder(NoArgsHandler handler) { callbacks_.browse_prompt_folder = std::move(handler); }
void MainWindow::on_add_category(NoArgsHandler handler) { callbacks_.add_category = std::move(handler); }
void MainWindow::on_pause_download(IdHandler handler) { callbacks_.pause_download = std::move(handler); }
void MainWindow::on_resume_download(IdHandler handler) { callbacks_.resume_download = std::move(handler); }
void MainWindow::on_cancel_download(IdHandler handler) { callbacks_.cancel_download = std::move(handler); }
void MainWindow::on_pause_all(NoArgsHandler handler) { callbacks_.pause_all = std::move(handler); }
void MainWindow::on_resume_all(NoArgsHandler handler) { callbacks_.resume_all = std::move(handler); }
void MainWindow::on_cancel_incomplete(NoArgsHandler handler) { callbacks_.cancel_incomplete = std::move(handler); }
void MainWindow::on_clear_completed(NoArgsHandler handler) { callbacks_.clear_completed = std::move(handler); }
void MainWindow::on_open_file(IdHandler handler) { callbacks_.open_file = std::move(handler); }
void MainWindow::on_open_folder(IdHandler handler) { callbacks_.open_folder = std::move(handler); }
void MainWindow::on_remove_from_list(IdHandler handler) { callbacks_.remove_from_list = std::move(handler); }
void MainWindow::on_save_settings(SaveSettingsHandler handler) { callbacks_.save_settings = std::move(handler); }
void MainWindow::on_download_selected(IdHandler handler) { callbacks_.download_selected = std::move(handler); }
// clang-format on

}  // namespace vadm::ui
