/*
 * Bodies of the shell's long-running threads and the window handlers they post. The tray thread
 * polls the tray queue. The forwarder drains the UI-event channel into a shared mailbox and posts
 * a delivery closure to the UI thread only when none is pending. Both reach the window through a
 * weak handle, so they do not keep it alive.
 */
#include "main/shell_threads.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "main/ui_event_batch.hpp"
#include "main/ui_events.hpp"
#include "main/ui_thread.hpp"
#include "platform/tray_queue.hpp"

namespace vadm {

void end_process(int code) {
    // std::_Exit does not flush stdio buffers, so pending output is written first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void show_main_window(const WeakMainWindow& window) {
    if (auto shown = window.lock()) {
        shown->window().show();
        shown->window().request_redraw();
    }
}

ui::CloseRequestResponse hide_on_close(const WeakMainWindow& window) {
    if (auto shown = window.lock()) {
        shown->window().hide();
    }
    return ui::CloseRequestResponse::KeepWindowShown;
}

void tray_menu_loop(std::string show_id, std::string quit_id, WeakMainWindow window,
                    std::function<void()> before_quit) {
    using namespace std::chrono_literals;
    for (;;) {
        if (auto chosen = platform::try_take_tray_menu_event()) {
            if (*chosen == show_id) {
                // The window is touched only on the UI thread, so the tray thread posts instead of
                // showing it itself.
                post_to_ui_thread([handle = window] { show_main_window(handle); });
            }
            if (*chosen == quit_id) {
                before_quit();
                end_process(0);
            }
        }
        std::this_thread::sleep_for(80ms);
    }
}

void forward_ui_events(std::shared_ptr<rt::Runtime> runtime, UiEventReceiver events,
                       WeakMainWindow window, SharedDownloadsCache downloads_cache,
                       SharedPendingPrompts pending_prompts) {
    const auto mailbox = std::make_shared<UiEventMailbox>();
    while (auto event = events.blocking_recv()) {
        // put answers true only for the first event since the last take; the inner loop drains
        // what already waits, so it joins that same delivery.
        bool deliver = mailbox->put(std::move(*event));
        while (auto queued = events.try_recv()) {
            deliver = mailbox->put(std::move(*queued)) || deliver;
        }
        if (deliver) {
            const bool posted =
                post_to_ui_thread([mailbox, window, downloads_cache, pending_prompts] {
                    apply_ui_events(mailbox->take(), window, downloads_cache, pending_prompts);
                });
            // take also clears the pending flag, so the next event asks for a delivery again.
            if (!posted) {
                // No event loop: the events are released unapplied.
                static_cast<void>(mailbox->take());
            }
        }
        // What arrives meanwhile goes in the next delivery: the window wakes, applies and draws
        // at most once per gathering, however many events come.
        std::this_thread::sleep_for(kUiEventGathering);
    }
    // Every sender is gone; the runtime reference goes with this thread.
    runtime.reset();
}

}  // namespace vadm
