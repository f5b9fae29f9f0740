/*
 * Builds a throwaway certificate chain for TLS tests by running the openssl command line through
 * the shell. It makes a self-signed authority first, then a server key and signing request, then
 * signs that request with the authority and the server extensions. The order matters because the
 * signing step needs both earlier outputs.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace vadm::test {
namespace {

// Single quotes make the shell take each path as one word, spaces included.
std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

void run(const std::string& command) {
    // Output is discarded; a nonzero exit status, from openssl or from the shell, throws with the
    // command in the message.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command);
    }
}

}  // namespace

TestCa make_test_ca(const std::filesystem::path& folder) {
    const TestCa ca{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const auto ca_key = folder / "ca.key";
    const auto request = folder / "server.csr";
    const auto extensions = folder / "server.ext";
    write_file(extensions,
               "basicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // -nodes leaves the keys unencrypted, so nothing asks for a passphrase; the certificates are
    // valid for two days.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=VaDM test authority' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout " +
        quoted(ca_key) + " -out " + quoted(ca.ca_cert));
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj '/CN=localhost' -keyout " +
        quoted(ca.server_key) + " -out " + quoted(request));
    run("openssl x509 -req -days 2 -in " + quoted(request) + " -CA " + quoted(ca.ca_cert) +
        " -CAkey " + quoted(ca_key) + " -CAcreateserial -extfile " + quoted(extensions) + " -out " +
        quoted(ca.server_cert));
    return ca;
}

}  // namespace vadm::test
