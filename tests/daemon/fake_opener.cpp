/*
 * Puts a shell script named xdg-open in a temporary folder at the front of PATH, then reads back
 * the tab-separated lines that the script appends to calls.log, one line per run. The constructor
 * writes the script and changes PATH, calls() parses the log, and wait_for_calls() re-reads it
 * until enough lines are there. NoOpenerOnPath sets PATH to its empty temporary folder alone.
 */
#include "daemon/fake_opener.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vadm::test {
namespace {

constexpr const char* kCallsFile = "calls.log";

}  // namespace

FakeOpener::FakeOpener(std::optional<int> probe_fd) {
    const auto script = dir_ / "xdg-open";
    const std::string calls = (dir_ / kCallsFile).string();
    // With a descriptor, the script tests /proc/$$/fd/N, so the state it logs says whether the
    // shell it runs in has that descriptor open; without one, the state is "-".
    const std::string probe = probe_fd ? "if [ -e /proc/$$/fd/" + std::to_string(*probe_fd) +
                                             " ]; then state=open; else state=closed; fi\n"
                                       : "state=-\n";
    write_file(script, "#!/bin/sh\n" + probe +
                           "printf '%s\\t%s\\t%s\\n' \"$#\" \"$1\" \"$state\" >> '" + calls +
                           "'\n");
    // owner_all gives the owner read, write and execute; without execute permission, a PATH lookup
    // would not run the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    // The folder goes first so that it shadows any other xdg-open; when PATH is unset, the folder
    // is the only entry.
    path_.emplace("PATH", dir_.path().string() + (old ? std::string(":") + old : ""));
}

std::vector<OpenerCall> FakeOpener::calls() const {
    std::vector<OpenerCall> found;
    std::ifstream in(dir_ / kCallsFile);
    std::string line;
    while (std::getline(in, line)) {
        // getline reaches eof only on a final line with no newline, and the script ends every line
        // with one, so such a line is still being written and is dropped.
        if (in.eof()) {
            break;  // a line still being written
        }
        OpenerCall call;
        const auto first = line.find('\t');
        const auto last = line.rfind('\t');
        if (first == std::string::npos || first == last) {
            continue;
        }
        call.argument_count = std::stoi(line.substr(0, first));
        call.argument = line.substr(first + 1, last - first - 1);
        call.probe_fd_state = line.substr(last + 1);
        found.push_back(std::move(call));
    }
    return found;
}

std::vector<OpenerCall> FakeOpener::wait_for_calls(std::size_t count,
                                                   std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto found = calls();
    // Re-reads the log every 10 ms. At the deadline it returns whatever was found, which may be
    // fewer than count, so callers must check the size.
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = calls();
    }
    return found;
}

NoOpenerOnPath::NoOpenerOnPath() : path_("PATH", dir_.path().string()) {}

}  // namespace vadm::test
