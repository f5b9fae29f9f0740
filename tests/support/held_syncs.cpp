/*
 * Replaces fsync for the program that links this file. A sync of a file in the held folder blocks
 * on a shared condition variable until the folder is cleared, while every other sync goes straight
 * to the kernel. HeldSyncs sets and clears the folder in one process-wide Holding, and
 * wait_until_held watches its waiting count, which fsync raises while it blocks, so a test can see
 * a save stop at its sync.
 */
#include "support/held_syncs.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace vadm::test {
namespace {

struct Holding {
    std::mutex mutex;
    std::condition_variable changed;
    std::string folder;  // empty: nothing is held
    // Number of fsync calls blocked now; wait_until_held waits for it to rise above zero.
    std::size_t waiting = 0;
};

Holding& holding() {
    static Holding state;
    return state;
}

std::string path_of(int fd) {
    std::array<char, 4096> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // The fd's link under /proc names the open file's path. An unreadable link gives an empty
    // path, which matches no held folder.
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
}

bool is_in(const std::string& path, const std::string& folder) {
    // The check after the prefix keeps "/a/bc" from counting as inside "/a/b".
    return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

HeldSyncs::HeldSyncs(const std::filesystem::path& folder) {
    // canonical resolves links and dot segments, so the folder compares equal to the paths /proc
    // reports; it throws when the folder does not exist.
    const std::string absolute = std::filesystem::canonical(folder).string();
    std::lock_guard lock(holding().mutex);
    holding().folder = absolute;
}

HeldSyncs::~HeldSyncs() {
    release();
}

bool HeldSyncs::wait_until_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(holding().mutex);
    return holding().changed.wait_for(lock, limit, [] { return holding().waiting > 0; });
}

void HeldSyncs::release() {
    {
        std::lock_guard lock(holding().mutex);
        holding().folder.clear();
    }
    // The notify comes after the unlock and wakes blocked fsync calls, whose predicate now sees
    // the empty folder.
    holding().changed.notify_all();
}

}  // namespace vadm::test

// The program's syncs come here first.
extern "C" int fsync(int fd) {
    using vadm::test::holding;
    {
        std::unique_lock lock(holding().mutex);
        if (!holding().folder.empty() &&
            vadm::test::is_in(vadm::test::path_of(fd), holding().folder)) {
            ++holding().waiting;
            holding().changed.notify_all();
            // The wait releases the mutex while blocked, so release() can clear the folder; the
            // count drops only after waking.
            holding().changed.wait(lock, [] { return holding().folder.empty(); });
            --holding().waiting;
        }
    }
    // SYS_fsync goes to the kernel directly, because calling fsync here would re-enter this
    // function.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
