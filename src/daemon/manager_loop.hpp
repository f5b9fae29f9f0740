#pragma once

#include "daemon/manager_state.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The manager task. It first sends the whole download list and then the settings, then
// carries out one command after another from the command channel, each to its end (store,
// files and sends included) before it reads the next, and never waits for a download job. It
// returns once every command sender is gone; jobs still running are left to run. Start-up
// spawns a task that awaits it with the state of load_manager_state.
rt::Task<void> run_manager_loop(ManagerState state);

}  // namespace vadm
