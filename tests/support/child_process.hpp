#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vadm::test {

// A program started by a test, in a process group of its own, with its standard input and
// output on pipes. Destroying it ends the whole group (SIGTERM, then SIGKILL after a grace
// period) and reaps the program. Closing its standard input is a second signal to end for
// programs that watch it, so nothing outlives a test that crashed.
class ChildProcess {
  public:
    // Starts `argv[0]`, looked up on PATH. Throws when it cannot be started.
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of the program's standard output, without its newline; nothing when the
    // output ended or `limit` passed first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);

    // Whether the program is still running (reaping it when it has ended).
    bool running();
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Ends the program's group and waits for the program.
    void stop();

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool accepts_connections(int port);

}  // namespace vadm::test
