#pragma once

#include <chrono>
#include <filesystem>

namespace vadm::test {

// Holds the syncs (fsync) of files in one folder, and of the folder itself, for as long as a
// test wants, as a slow disk would: a save that reaches its sync waits there until release().
// It works by the test program's own fsync, which comes before the C library's for every
// call of the program's code (held_syncs.cpp must be one of the test program's own sources);
// every other sync goes straight through. One at a time.
class HeldSyncs {
  public:
    explicit HeldSyncs(const std::filesystem::path& folder);
    ~HeldSyncs();
    HeldSyncs(const HeldSyncs&) = delete;
    HeldSyncs& operator=(const HeldSyncs&) = delete;

    // Whether a sync is waiting, or comes to wait within `limit`.
    [[nodiscard]] bool wait_until_held(std::chrono::milliseconds limit);
    // Lets every waiting sync and every later one through.
    void release();
};

}  // namespace vadm::test
