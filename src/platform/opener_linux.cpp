#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "platform/opener.hpp"

extern char** environ;

namespace vadm::platform {
namespace {

constexpr const char* kOpener = "xdg-open";

// posix_spawn's attributes and file actions, released with their owner.
class SpawnAttributes {
  public:
    SpawnAttributes() { ready_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ready_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // The opener starts with every signal unblocked and SIGPIPE at its default action,
    // whatever the process set for its own threads.
    int prepare() {
        if (!ready_) {
            return ENOMEM;
        }
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &none); rc != 0) {
            return rc;
        }
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes_, &defaults); rc != 0) {
            return rc;
        }
        return ::posix_spawnattr_setflags(&attributes_,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ready_ = false;
};

class SpawnFileActions {
  public:
    SpawnFileActions() { ready_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (ready_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    // Only the three standard streams reach the opener: a program it starts may live long
    // after us and must not keep our sockets (the browser endpoint's port) or files open.
    int prepare() {
        if (!ready_) {
            return ENOMEM;
        }
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

// Collects the opener's exit in the background, so that no finished child is left behind as
// a zombie while nobody waits for it in the foreground.
void reap_later(pid_t child) {
    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until the process ends; it is no failure
        // to open the path.
    }
}

}  // namespace

Result<void> open_in_explorer(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path target =
        path.is_absolute() ? path : std::filesystem::absolute(path, error);
    if (error) {
        return Error::from_code(error).context("Failed to launch xdg-open");
    }
    std::string program = kOpener;
    std::string argument = target.native();
    char* argv[] = {program.data(), argument.data(), nullptr};

    SpawnAttributes attributes;
    SpawnFileActions actions;
    int rc = attributes.prepare();
    if (rc == 0) {
        rc = actions.prepare();
    }
    pid_t child = -1;
    if (rc == 0) {
        rc = ::posix_spawnp(&child, kOpener, actions.get(), attributes.get(), argv, environ);
    }
    if (rc != 0) {
        return Error::from_errno(rc).context("Failed to launch xdg-open");
    }
    reap_later(child);
    return {};
}

}  // namespace vadm::platform
