/*
 * Builds the program step by step: runtime, settings, channels, browser server and manager task,
 * then the Qt application, main window and tray, then the threads that join them, and runs the
 * window's event loop on the calling thread. Manager commands go over one channel from the browser
 * server and UI handlers; UI events come back over another, drained by the forwarder thread. A
 * failing step returns its error at once, leaving tasks already spawned running for the caller to
 * end.
 */
#include "main/program.hpp"

#include <exception>
#include <memory>
#include <thread>

#include "browser_integration/browser_server.hpp"
#include "config/config_file.hpp"
#include "daemon/manager_loop.hpp"
#include "daemon/manager_state.hpp"
#include "main/exit_save.hpp"
#include "main/memory_upkeep.hpp"
#include "main/shell_threads.hpp"
#include "main/tray.hpp"
#include "main/ui_handlers.hpp"
#include "main/update_notice.hpp"
#include "platform/display.hpp"
#include "runtime/spawn.hpp"
#include "ui/main_window.hpp"

namespace vadm {
namespace {

rt::Task<void> run_manager_task(ManagerState state) {
    auto loop = run_manager_loop(std::move(state));
    co_await std::move(loop);
}

Result<std::shared_ptr<rt::Runtime>> build_runtime() {
    try {
        return std::make_shared<rt::Runtime>();
    } catch (const std::exception& e) {
        return Error(e.what());
    }
}

}  // namespace

Result<void> run_program(int& argc, char** argv, std::unique_ptr<QApplication>& application,
                         std::shared_ptr<rt::Runtime>& runtime) {
    auto built = build_runtime();
    if (!built) {
        return std::move(built).error();
    }
    // The runtime goes into the caller's pointer so it outlives this function; rt_ref is a second
    // owner that the tray callback and the forwarder thread hold.
    runtime = std::move(built).value();
    const std::shared_ptr<rt::Runtime> rt_ref = runtime;

    // block_on waits for the load, so settings are complete before anything below reads them.
    auto loaded_settings = rt_ref->block_on(load_config());
    if (!loaded_settings) {
        return std::move(loaded_settings).error();
    }
    const Config settings = std::move(loaded_settings).value();

    auto [command_sender, command_receiver] = rt::make_channel<ManagerCommand>();
    auto [ui_event_sender, ui_event_receiver] = rt::make_channel<UiEvent>();

    // The server gets only a sender; the receiver goes into the manager state loaded next.
    rt::spawn_detached(rt_ref->executor(), run_browser_server(command_sender));

    auto state = rt_ref->block_on(
        load_manager_state(settings, std::move(command_receiver), std::move(ui_event_sender)));
    if (!state) {
        return std::move(state).error();
    }
    // Only a weak pointer is kept, so the store lives with the manager task and each exit save
    // skips it once it is gone.
    const std::weak_ptr<GuardedStore> store = state->store;
    rt::spawn_detached(rt_ref->executor(), run_manager_task(std::move(state).value()));
    rt::spawn_detached(rt_ref->executor(), return_freed_memory());

    // Without a display the toolkit would abort the process rather than fail.
    if (auto display = display_available(); !display) {
        return std::move(display).error().context("Could not create the main window");
    }
    // Created only after the display check, and kept in the caller's pointer so it outlives this
    // function's locals.
    application = std::make_unique<QApplication>(argc, argv);
    auto created = ui::MainWindow::create();
    if (!created) {
        return std::move(created).error();
    }
    std::shared_ptr<ui::MainWindow> window = std::move(created).value();

    rt::spawn_detached(rt_ref->executor(), check_for_updates(window));

    auto menu = build_tray_menu();
    if (!menu) {
        return std::move(menu).error();
    }
    auto icon = load_tray_icon(embedded_tray_image());
    if (!icon) {
        return std::move(icon).error();
    }
    auto tray = create_tray_icon(*menu, *icon);
    if (!tray) {
        return std::move(tray).error();
    }

    // The tray thread's callback captures rt_ref, keeping the runtime alive for the save it runs
    // before quitting.
    std::thread(tray_menu_loop, menu->show_id, menu->quit_id, WeakMainWindow(window),
                [rt_ref, store] { save_list_before_exit(*rt_ref, store); })
        .detach();

    // The handler holds a weak pointer, so it does not keep the window alive.
    window->window().on_close_requested(
        [weak = WeakMainWindow(window)] { return hide_on_close(weak); });

    auto downloads_cache = std::make_shared<DownloadsCache>();
    auto pending_prompts = std::make_shared<PendingPrompts>();
    // The cache and prompt list are shared between these handlers and the forwarder thread started
    // below.
    register_ui_handlers(window, command_sender, downloads_cache, pending_prompts);

    std::thread(forward_ui_events, rt_ref, std::move(ui_event_receiver), WeakMainWindow(window),
                downloads_cache, pending_prompts)
        .detach();

    window->window().run();
    // run returns when the event loop ends; the list is saved here as the tray's Quit saves it
    // through its callback.
    save_list_before_exit(*rt_ref, store);

    // The tray is released before its menu, and the window last.
    tray->reset();
    menu->menu.reset();
    pending_prompts.reset();
    downloads_cache.reset();
    window.reset();
    return {};
}

}  // namespace vadm
