#pragma once

#include <filesystem>

namespace vadm::test {

// A certificate authority made for one test run, and a server certificate it signed for
// 127.0.0.1 and localhost. Only clients told to trust `ca_cert` accept the server.
struct TestCa {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Writes the authority and the server certificate into `folder` with the openssl tool.
// Throws when openssl fails.
TestCa make_test_ca(const std::filesystem::path& folder);

}  // namespace vadm::test
