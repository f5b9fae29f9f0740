#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vadm::test {

// One start of the desktop opener, as the fake one saw it.
struct OpenerCall {
    int argument_count = 0;
    std::string argument;        // the first argument
    std::string probe_fd_state;  // "open", "closed", or "-" when no descriptor was probed
};

// A fake "xdg-open" first on PATH while the object lives: a shell script that appends one
// line per start to a file, so that a test sees what would have been opened and no real
// program is launched. With `probe_fd`, the script also notes whether that descriptor was
// open in it.
class FakeOpener {
  public:
    explicit FakeOpener(std::optional<int> probe_fd = std::nullopt);
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // The starts recorded so far, oldest first.
    [[nodiscard]] std::vector<OpenerCall> calls() const;
    // Waits up to `limit` until at least `count` starts were recorded.
    [[nodiscard]] std::vector<OpenerCall> wait_for_calls(std::size_t count,
                                                         std::chrono::milliseconds limit) const;

  private:
    TempDir dir_;
    std::optional<ScopedEnv> path_;
};

// A PATH on which no "xdg-open" can be found, while the object lives.
class NoOpenerOnPath {
  public:
    NoOpenerOnPath();

  private:
    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace vadm::test
