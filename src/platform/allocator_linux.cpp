#include <malloc.h>

#include <cstdlib>

#include "platform/allocator.hpp"

namespace vadm::platform {
namespace {

// glibc gives each thread that contends for the allocator an arena of its own, up to eight
// per processor, and an arena keeps the pages of what was freed in it while anything above
// them is in use. With the runtime's many threads, each passing whole copies of the download
// list, every arena kept its own high-water mark: after a few hundred downloads the process
// stood tens of MiB above a fresh start, and idling gave nothing back. A few arenas serve
// threads that rarely allocate at the same moment as well.
constexpr int kArenas = 4;

// glibc also raises the size from which a block is mapped on its own, each time such a block
// is freed, so that the large short-lived blocks (a long list's copy, a store being written)
// soon come from the arenas and stay there. A fixed threshold keeps them mapped, so that
// freeing them returns their pages. It lies above the transfers' chunk buffers (256 KiB) and
// curl's receive buffers, which are reused: mapped afresh each time, their pages would fault
// in again for every chunk.
constexpr int kMapThreshold = 512 * 1024;

}  // namespace

void tune_allocator() {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        mallopt(M_ARENA_MAX, kArenas);
    }
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) {
        mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    }
}

std::size_t allocated_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void release_free_memory() {
    malloc_trim(0);
}

}  // namespace vadm::platform
