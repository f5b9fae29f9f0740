#pragma once

#include <chrono>
#include <memory>

#include "download_store/download_record.hpp"
#include "runtime/runtime.hpp"

namespace vadm {

// How long an ending program waits for the list's last save.
inline constexpr std::chrono::seconds kExitSaveLimit{2};

// Writes the save of "downloads.json" that is still due, before the program ends: the store
// saves a change a moment after it was made, and the tray's Quit and the window's close end
// the process without tearing anything down. Waits at most kExitSaveLimit, so that an ending
// program never hangs on a disk that does not answer; nothing when the store is gone.
void save_list_before_exit(rt::Runtime& runtime, const std::weak_ptr<GuardedStore>& store);

}  // namespace vadm
