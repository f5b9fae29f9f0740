#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/thread_priority.hpp"

namespace vadm::platform {

void lower_this_thread_priority(int steps) {
    if (steps <= 0) {
        return;
    }
    // On Linux the niceness of PRIO_PROCESS with a thread id is that thread's own.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) {
        return;
    }
    constexpr int kLowest = 19;
    (void)::setpriority(PRIO_PROCESS, thread, std::min(current + steps, kLowest));
}

}  // namespace vadm::platform
