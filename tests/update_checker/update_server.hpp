#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_ca.hpp"

namespace vadm::test {

// The scripted HTTPS server of update_server.py, started on a free loopback port with a
// certificate of the given test authority, and stopped with the object.
class UpdateServer {
  public:
    UpdateServer(const TestCa& ca, std::filesystem::path folder);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Writes the script of one case; requests below "/<name>/" are answered by it.
    void add_case(const std::string& name, const nlohmann::json& script) const;

    [[nodiscard]] int port() const { return port_; }
    // "https://127.0.0.1:<port>/<name>", the base URL that reaches a case.
    [[nodiscard]] std::string base_url(const std::string& name) const;
    // The same case over plain HTTP, on the second port. A script's header values may name
    // that port as "{plain_port}".
    [[nodiscard]] std::string plain_base_url(const std::string& name) const;

    // Every request received so far, oldest first, as logged by the server.
    [[nodiscard]] std::vector<nlohmann::json> requests() const;

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    int plain_port_ = 0;
};

}  // namespace vadm::test
