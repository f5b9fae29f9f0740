#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace vadm::test {

// How work run under a bounded address space ended.
enum class BoundedOutcome {
    held,           // it returned true
    wrong_result,   // it returned false
    out_of_memory,  // an allocation failed: it needed more than the bound
    crashed,        // it ended in another way (a signal, an escaped exception)
};

[[nodiscard]] std::string to_string(BoundedOutcome outcome);
inline void PrintTo(BoundedOutcome outcome, std::ostream* out) {
    *out << to_string(outcome);
}

// Runs `work` in a forked child whose address space may grow at most `extra_bytes` beyond
// this process's at the fork, so that a reader that would take the machine's memory fails
// with std::bad_alloc there instead. Call it while this process runs no other threads that
// the work needs. Not meaningful under a sanitizer that reserves its own shadow memory.
[[nodiscard]] BoundedOutcome run_with_bounded_memory(std::size_t extra_bytes,
                                                     const std::function<bool()>& work);

// A text of `size` bytes: `before`, then an object that repeats `member` for as long as the
// text stays within the size, then `after`.
[[nodiscard]] std::string repeated_members(std::size_t size, const std::string& before,
                                           const std::string& member, const std::string& after);

// True when the build reserves shadow memory that an address-space bound cannot allow for.
[[nodiscard]] bool address_space_is_shadowed();

}  // namespace vadm::test
