/*
 * Reads the soft RLIMIT_NOFILE limit; a failed query and an unlimited one both give 1 << 20, that
 * is 1,048,576.
 */
#include <sys/resource.h>

#include "platform/open_file_limit.hpp"

namespace vadm::platform {

std::uint64_t open_file_limit() {
    constexpr std::uint64_t unlimited = 1U << 20U;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return unlimited;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace vadm::platform
