#pragma once

#include <cstddef>

namespace vadm::platform {

// Sets the allocator up so that memory the program frees can go back to the system. Call it
// first in `main`, before any other thread exists. Settings the user gave the allocator
// through its environment variables stay as they are.
void tune_allocator();

// What the allocator has handed out and not yet been given back, in bytes.
[[nodiscard]] std::size_t allocated_bytes();

// Gives the pages of the allocator's free memory back to the system, which counts them as the
// program's resident memory until then. Takes a moment per arena; other threads' allocations
// wait meanwhile.
void release_free_memory();

}  // namespace vadm::platform
