#pragma once

#include <memory>
#include <vector>

#include "messages/messages.hpp"
#include "main/download_view.hpp"
#include "main/shared_state.hpp"
#include "main/ui_texts.hpp"
#include "ui/main_window.hpp"

namespace vadm {

// Applies one event of the manager or a download job to the window; runs on the UI thread,
// one event at a time in the order they were sent. When the window is gone nothing is
// applied, not even to the cache or the pending prompts. Each of the two locks is held only
// for its own copy or insertion, never together and never while a property is written.
void apply_ui_event(UiEvent event, std::weak_ptr<ui::MainWindow> window,
                    SharedDownloadsCache downloads_cache, SharedPendingPrompts pending_prompts);

// The same for events delivered together, applied one after another in their order.
void apply_ui_events(std::vector<UiEvent> events, const std::weak_ptr<ui::MainWindow>& window,
                     const SharedDownloadsCache& downloads_cache,
                     const SharedPendingPrompts& pending_prompts);

}  // namespace vadm
