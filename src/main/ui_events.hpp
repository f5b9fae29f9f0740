#pragma once

#include <memory>
#include <vector>

#include "main/download_view.hpp"
#include "main/shared_state.hpp"
#include "main/ui_texts.hpp"
#include "messages/messages.hpp"
#include "ui/main_window.hpp"

namespace vadm {

// Applies events of the manager and the download jobs, delivered together, to the window, one
// after another in the order they were sent; runs on the UI thread. When the window is gone
// nothing is applied, not even to the cache or the pending prompts. Each of the two locks is
// held only for its own copy or insertion, never together and never while a property is
// written. A single event is applied as a delivery of one.
void apply_ui_events(std::vector<UiEvent> events, const std::weak_ptr<ui::MainWindow>& window,
                     const SharedDownloadsCache& downloads_cache,
                     const SharedPendingPrompts& pending_prompts);

}  // namespace vadm
