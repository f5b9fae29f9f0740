#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "main/shared_state.hpp"
#include "main/ui_handlers.hpp"
#include "messages/messages.hpp"
#include "runtime/runtime.hpp"
#include "ui/main_window.hpp"

namespace vadm {

// The tray thread's body: takes at most one tray menu event, then sleeps 80 ms, forever.
// "Show VaDM" posts `show_main_window`; "Quit VaDM" runs `before_quit` (the list's last save)
// and ends the process with code 0.
[[noreturn]] void tray_menu_loop(std::string show_id, std::string quit_id, WeakMainWindow window,
                                 std::function<void()> before_quit);

// Runs on the UI thread: shows the window, if it still exists, and asks for a redraw.
void show_main_window(const WeakMainWindow& window);

// The window's close-request handler: hides the window, which ends the UI event loop, and
// answers that the window stays shown so that the toolkit does not close it itself.
ui::CloseRequestResponse hide_on_close(const WeakMainWindow& window);

// How long the forwarder gathers events after a delivery before it makes the next one.
inline constexpr std::chrono::milliseconds kUiEventGathering{50};

// The UI-event forwarder thread's body: hands the events to the UI thread in the order the
// channel delivers them, until every sender is gone. The first event after a quiet moment goes
// at once; those that follow within the gathering go together in one delivery, merged where a
// later event overwrites an earlier one (UiEventBatch), and while a delivery waits for the UI
// thread, newer events join it.
void forward_ui_events(std::shared_ptr<rt::Runtime> runtime, UiEventReceiver events,
                       WeakMainWindow window, SharedDownloadsCache downloads_cache,
                       SharedPendingPrompts pending_prompts);

// Ends the process at once with `code`, without running destructors: other threads are still
// running and may be using what a normal exit would destroy.
[[noreturn]] void end_process(int code);

}  // namespace vadm
