#pragma once

#include "runtime/task.hpp"

namespace vadm {

// Runs for the program's life. Every few seconds, when the program has allocated or freed
// memory since the last look, the allocator's free pages go back to the system: what a burst
// of downloads used and freed leaves the resident memory once the program idles, rather than
// staying with the allocator until the process ends. An idle program is only looked at.
rt::Task<void> return_freed_memory();

}  // namespace vadm
