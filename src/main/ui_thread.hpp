#pragma once

#include <functional>

namespace vadm {

// Queues `work` to run on the UI thread. Does nothing and answers false while the toolkit's
// application object (and so its event loop) does not exist.
bool post_to_ui_thread(std::function<void()> work);

}  // namespace vadm
