/*
 * Maps anonymous private read-write pages with mmap for take_pages and unmaps them with munmap,
 * turning a failed mapping into std::bad_alloc.
 */
#include <sys/mman.h>

#include <new>

#include "platform/page_memory.hpp"

namespace vadm::platform {

void* take_pages(std::size_t bytes) {
    void* pages =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return pages;
}

void give_back_pages(void* pages, std::size_t bytes) noexcept {
    ::munmap(pages, bytes);
}

}  // namespace vadm::platform
