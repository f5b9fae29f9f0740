#pragma once

#include <cstddef>

namespace vadm::platform {

// Memory taken from the system in whole pages and given back to it as soon as it is freed.
// For large buffers that live briefly on many threads: the C library keeps what a thread
// freed for that thread's next allocations, so such buffers taken and freed on many threads
// in turn keep many times what is in use at once.
//
// Throws std::bad_alloc when the system has no pages to give.
[[nodiscard]] void* take_pages(std::size_t bytes);

// Gives back what take_pages(bytes) returned, with the same byte count.
void give_back_pages(void* pages, std::size_t bytes) noexcept;

}  // namespace vadm::platform
