/*
 * Runs test work in a forked child whose address space is capped at this process's current virtual
 * size plus an allowance, and turns how the child ended into a BoundedOutcome. The child reports
 * through its exit status using the ExitCode values, and the parent waits and decodes that status;
 * a signal or an unknown code counts as a crash. Beside it sit a builder of brace-delimited texts
 * padded toward a target size and a check for sanitizer builds.
 */
#include "support/bounded_memory.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <new>
#include <stdexcept>

namespace vadm::test {
namespace {

// This process's virtual size, from /proc/self/status.
std::size_t virtual_size() {
    // The status file holds a field name followed by a number of KiB, as in "VmSize: 204800 kB".
    // Reading word by word finds the name, and the next extraction reads the number, which gives
    // 204800 * 1024 = 209715200 bytes.
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmSize:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    // Reaching the end without the field throws, so a bound is never computed from a missing size.
    throw std::runtime_error("Failed to read VmSize from /proc/self/status");
}

// The child's exit statuses, which the parent's switch decodes, so both sides must use the same
// values. other_code also covers a failed setrlimit, so work that could not be bounded reads as
// crashed and never as held.
enum ExitCode { held_code = 0, wrong_code = 1, memory_code = 2, other_code = 3 };

}  // namespace

std::string to_string(BoundedOutcome outcome) {
    switch (outcome) {
        case BoundedOutcome::held:
            return "held";
        case BoundedOutcome::wrong_result:
            return "wrong result";
        case BoundedOutcome::out_of_memory:
            return "out of memory";
        case BoundedOutcome::crashed:
            return "crashed";
    }
    return "unknown";
}

BoundedOutcome run_with_bounded_memory(std::size_t extra_bytes, const std::function<bool()>& work) {
    // The size is measured in the parent just before the fork, and the child starts with the same
    // mappings, so extra_bytes is the room left for the work: 300 MiB mapped plus 64 MiB extra
    // caps the child at 364 MiB.
    const std::size_t bound = virtual_size() + extra_bytes;
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("Failed to fork a child for a bounded run");
    }
    if (child == 0) {
        // Soft and hard limits are both the bound, so nothing in the work can raise it again.
        const rlimit limit{bound, bound};
        // The child leaves only through _exit, which skips atexit handlers and stdio flushing, so
        // it never returns into the test framework's copy of the parent's state.
        int code = other_code;
        if (::setrlimit(RLIMIT_AS, &limit) == 0) {
            try {
                code = work() ? held_code : wrong_code;
            } catch (const std::bad_alloc&) {
                code = memory_code;
            } catch (...) {
                code = other_code;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    // An interrupted waitpid is retried; any other failure throws.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("Failed to wait for the child of a bounded run");
        }
    }
    // A child ended by a signal such as SIGSEGV or SIGKILL has no exit status and is reported as
    // crashed.
    if (!WIFEXITED(status)) {
        return BoundedOutcome::crashed;
    }
    switch (WEXITSTATUS(status)) {
        case held_code:
            return BoundedOutcome::held;
        case wrong_code:
            return BoundedOutcome::wrong_result;
        case memory_code:
            return BoundedOutcome::out_of_memory;
        default:
            return BoundedOutcome::crashed;
    }
}

std::string repeated_members(std::size_t size, const std::string& before, const std::string& member,
                             const std::string& after) {
    std::string text = before + "{";
    // Space between the braces is size minus `before` and its brace, `after` and the closing
    // brace. Each member costs its length plus one separator. With size 20, before "a" and after
    // "", room is 17 and "xyz" costs 4, so four fit and the text is "a{xyz,xyz,xyz,xyz}", 18
    // bytes.
    const std::size_t room = size - text.size() - after.size() - 1;
    for (std::size_t used = 0; used + member.size() + 1 <= room; used += member.size() + 1) {
        text += (used == 0 ? "" : ",") + member;
    }
    return text + "}" + after;
}

// True in ThreadSanitizer or AddressSanitizer builds, where the compiler predefines these macros.
bool address_space_is_shadowed() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

}  // namespace vadm::test
