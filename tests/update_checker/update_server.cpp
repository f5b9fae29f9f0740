/*
 * Runs the Python test server as a child process for the lifetime of an UpdateServer and gives
 * tests its URLs and request log. The constructor spawns the script with the test certificate, the
 * case folder and a port file, then polls until the port file appears and reads the HTTPS port,
 * then the plain HTTP port, from it. add_case writes case scripts into the folder the server
 * reads, and requests reads back the JSON-lines log the server keeps there. The destructor
 * terminates and reaps the child when one is recorded.
 */
#include "update_checker/update_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

// Passed to posix_spawn so the server inherits this process's environment.
extern char** environ;

namespace vadm::test {

UpdateServer::UpdateServer(const TestCa& ca, std::filesystem::path folder)
    : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path port_file = folder_ / "port";
    // posix_spawn does not search PATH, so the first argument must be a usable path to the
    // interpreter.
    std::vector<std::string> args = {
        VADM_PYTHON3,  std::string(VADM_SOURCE_DIR) + "/tests/update_checker/update_server.py",
        "--cert",      ca.server_cert.string(),
        "--key",       ca.server_key.string(),
        "--cases",     folder_.string(),
        "--port-file", port_file.string()};
    std::vector<char*> argv;
    // The pointers into args stay valid for as long as args lives, which covers the spawn call.
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the update test server");
    }
    // Waits up to 20 seconds in steps of 20 milliseconds; the port file appearing is the signal
    // that the server listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(port_file)) {
        int status = 0;
        // With WNOHANG the call returns at once, and a result equal to pid_ means the child has
        // already exited.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the update test server ended before it listened");
        }
        // The child is terminated and reaped here because a destructor does not run when its
        // constructor throws.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            throw std::runtime_error("the update test server did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream ports(read_file(port_file));
    ports >> port_ >> plain_port_;
}

// Only a started child is signalled, and the blocking waitpid reaps it so no zombie is left
// behind.
UpdateServer::~UpdateServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

// The file name is the case name plus .json, the same name that base_url puts in the first path
// segment.
void UpdateServer::add_case(const std::string& name, const nlohmann::json& script) const {
    write_file(folder_ / (name + ".json"), script.dump());
}

std::string UpdateServer::base_url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string UpdateServer::plain_base_url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(plain_port_) + "/" + name;
}

// Parses each log line as one JSON value. A missing log yields an empty list, and a malformed line
// makes nlohmann::json::parse throw.
std::vector<nlohmann::json> UpdateServer::requests() const {
    std::vector<nlohmann::json> entries;
    std::ifstream log(folder_ / "requests.jsonl");
    std::string line;
    while (std::getline(log, line)) {
        entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
}

}  // namespace vadm::test
