/*
 * Polls the allocator's count every ten seconds and releases free pages only when the count has
 * moved.
 */
#include "main/memory_upkeep.hpp"

#include <chrono>
#include <cstddef>

#include "platform/allocator.hpp"
#include "runtime/time.hpp"

namespace vadm {
namespace {

constexpr auto kPeriod = std::chrono::seconds(10);

}  // namespace

rt::Task<void> return_freed_memory() {
    std::size_t seen = platform::allocated_bytes();
    for (;;) {
        auto pause = rt::sleep_for(kPeriod);
        co_await std::move(pause);
        const std::size_t now = platform::allocated_bytes();
        if (now != seen) {
            platform::release_free_memory();
            // Reread after releasing, so the release itself is not taken for a change on the next
            // look.
            seen = platform::allocated_bytes();
        }
    }
}

}  // namespace vadm
