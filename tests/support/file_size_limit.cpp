/*
 * Saves the current file-size limit and SIGXFSZ handler, lowers only the soft limit, and restores
 * both on destruction.
 */
#include "support/file_size_limit.hpp"

#include <csignal>

namespace vadm::test {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
}

}  // namespace vadm::test
