/*
 * Runs the update check as a coroutine, turns its outcome into status text and posts that text to
 * the UI thread, which writes it only while the window still exists.
 */
#include "main/update_notice.hpp"

#include "main/ui_thread.hpp"
#include "update_checker/update_check.hpp"
#include "update_checker/update_status.hpp"

namespace vadm {

rt::Task<void> check_for_updates(WeakMainWindow window) {
    auto check = update_checker::run_update_check();
    const auto outcome = co_await std::move(check);
    post_to_ui_thread([window, text = update_checker::update_status_text(outcome)] {
        if (auto shown = window.lock()) {
            shown->set_status_text(text);
        }
    });
}

}  // namespace vadm
