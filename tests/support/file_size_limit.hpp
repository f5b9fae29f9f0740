#pragma once

#include <sys/resource.h>

namespace vadm::test {

// Lowers the largest file this process may write, for as long as it lives: a write past it
// fails with EFBIG (the signal that would end the process is ignored meanwhile), as on a disk
// that has filled up. Unlike folder permissions, this binds root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace vadm::test
