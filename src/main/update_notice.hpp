#pragma once

#include "main/ui_handlers.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The one-shot update check of start-up: asks the update server and posts the answer to the
// UI thread, where it becomes the status line if the window still exists.
rt::Task<void> check_for_updates(WeakMainWindow window);

}  // namespace vadm
