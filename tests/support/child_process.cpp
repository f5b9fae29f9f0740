#include "support/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vadm::test {
namespace {

// Both ends of a pipe; -1 marks an end that is not open.
struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of any program spawned later; the dup2 onto the child's stdin
    // and stdout clears the flag on those copies, so the child holds only them.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    return Pipe{fds[0], fds[1]};
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Both fields are in network byte order; port 0 lets bind choose any free port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    Pipe in = make_pipe();
    Pipe out = make_pipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child lead a new group whose id is its pid, which is what lets
    // stop() signal -pid_ and reach everything the program started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    // The pointers point into argv's strings, which live until the constructor returns; the list
    // ends with a null pointer, as the exec family requires.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    // The parent then closes its copies of the child's ends, so the program sees end of input once
    // stdin_fd_ is closed, and read() returns 0 once every holder of the write end has closed it.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in.read);
    ::close(out.write);
    if (spawned != 0) {
        ::close(in.write);
        ::close(out.read);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    stdin_fd_ = in.write;
    stdout_fd_ = out.read;
}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Buffered lines are returned first without polling, so several lines from one read come
        // out one per call.
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stdout_fd_ < 0) {
            return std::nullopt;
        }
        pollfd watched{stdout_fd_, POLLIN, 0};
        // A poll that times out or fails loops back to recompute the time left, and that check
        // ends the loop once the deadline passes.
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
        // A read of 0 means every writer closed stdout; a partial line left in buffered_ is not
        // returned.
        if (got <= 0) {
            return std::nullopt;
        }
        buffered_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool ChildProcess::running() {
    if (reaped_ || pid_ <= 0) {
        return false;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; once it has returned the pid, the
    // child is reaped and must not be waited for again, hence reaped_.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    // Closing stdin first lets a program that exits on end of input stop before it is sent any
    // signal.
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGTERM);
        // The negative pid sends SIGTERM to the whole group, which then gets five seconds, checked
        // every 10 ms, to exit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped_) {
            // A program that ignored SIGTERM, with whatever it started.
            ::kill(-pid_, SIGKILL);
            // The program is marked reaped whatever this blocking wait returns, so no later call
            // waits on the pid again.
            int status = 0;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
        }
    }
    // stdout is closed last, so read_line after stop() returns nothing.
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

int free_loopback_port() {
    // Binding port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
    // is closed before returning, so another process may take the port before the caller binds it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Any failure, including failing to create the socket, reads as no listener; a connection that
// succeeds is closed at once.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace vadm::test
