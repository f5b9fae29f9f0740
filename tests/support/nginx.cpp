/*
 * Runs an nginx server for a test that serves a root folder on a free loopback port, with its
 * config, logs, pid and temp files kept in the object's folder dir_. The constructor tries
 * start_once up to five times. Each try picks a port, writes a config for it and spawns nginx in
 * the foreground as a ChildProcess, and succeeds only once the port accepts connections. Options
 * add TLS with HTTP/2 and a rate limit, and url builds addresses with the matching scheme.
 */
#include "support/nginx.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace vadm::test {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Run as root, nginx would hand its workers to "nobody", who cannot read a test's private
// folders; naming the current user keeps the workers where the test is.
std::string user_line() {
    if (::geteuid() != 0) {
        return "";
    }
    // The effective user and group are looked up by id; if either has no entry, no user line is
    // written.
    const passwd* user = ::getpwuid(::geteuid());
    const group* grp = ::getgrgid(::getegid());
    if (user == nullptr || grp == nullptr) {
        return "";
    }
    return std::string("user ") + user->pw_name + " " + grp->gr_name + ";\n";
}

}  // namespace

Nginx::Nginx(std::filesystem::path root) : Nginx(std::move(root), Options{}) {}

Nginx::Nginx(std::filesystem::path root, Options options)
    : root_(std::filesystem::absolute(std::move(root))), options_(std::move(options)) {
    // The temp folder must exist before nginx starts, since the config puts every temp path under
    // it.
    std::filesystem::create_directories(dir_ / "temp");
    // A port found free can be taken by someone else before nginx binds it; try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start_once()) {
            return;
        }
    }
    // After five failed tries, the error log goes into the exception so the reason is visible.
    throw std::runtime_error("nginx did not start:\n" + error_log());
}

Nginx::~Nginx() = default;

bool Nginx::start_once() {
    // Each try takes a fresh port and rewrites the config for it.
    port_ = free_loopback_port();
    write_config();
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        kNginx, "-p", dir_.path().string(), "-c", (dir_ / "nginx.conf").string(), "-e",
        (dir_ / "error.log").string(), "-g", "daemon off;"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // An nginx that has exited, for example one that lost its port, ends this try at once;
        // resetting process_ destroys the ChildProcess, which stops and reaps it.
        if (!process_->running()) {
            process_.reset();
            return false;
        }
        if (accepts_connections(port_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After ten seconds with no listener, the process is stopped and the try fails.
    process_.reset();
    return false;
}

void Nginx::write_config() const {
    const std::string dir = dir_.path().string();
    std::ostringstream conf;
    // The access log records connection, status, bytes sent, times, the Range header and the
    // request line, and it is kept at access_log_path().
    conf << user_line() << "worker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log warn;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "    log_format served '$connection $status $body_bytes_sent $msec $request_time "
            "\"$http_range\" \"$request\"';\n"
         << "    access_log " << dir << "/access.log served;\n"
         << "    client_body_temp_path " << dir << "/temp/body;\n"
         << "    proxy_temp_path " << dir << "/temp/proxy;\n"
         << "    fastcgi_temp_path " << dir << "/temp/fastcgi;\n"
         << "    uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
         << "    scgi_temp_path " << dir << "/temp/scgi;\n"
         << "    default_type application/octet-stream;\n"
         << "    sendfile on;\n"
         << "    keepalive_requests 100000;\n"
         << "    server {\n";
    if (options_.tls) {
        // With TLS, the listener also speaks HTTP/2, using the certificate and key paths from the
        // options.
        conf << "        listen 127.0.0.1:" << port_ << " ssl http2;\n"
             << "        ssl_certificate " << options_.tls->server_cert.string() << ";\n"
             << "        ssl_certificate_key " << options_.tls->server_key.string() << ";\n";
    } else {
        conf << "        listen 127.0.0.1:" << port_ << ";\n";
    }
    conf << "        server_name localhost;\n"
         << "        root " << root_.string() << ";\n"
         << "        location / {\n";
    // limit_rate caps the bytes per second that nginx sends for each request.
    if (options_.limit_rate) {
        conf << "            limit_rate " << *options_.limit_rate << ";\n";
    }
    conf << "        }\n"
         << "    }\n"
         << "}\n";
    write_file(dir_ / "nginx.conf", conf.str());
}

std::string Nginx::url(std::string_view path) const {
    std::string relative(path);
    // A leading slash is dropped, so "/a" and "a" give the same URL; TLS URLs name localhost and
    // plain ones the address.
    if (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    const std::string base = options_.tls ? "https://localhost:" : "http://127.0.0.1:";
    return base + std::to_string(port_) + "/" + relative;
}

std::filesystem::path Nginx::access_log_path() const {
    return dir_ / "access.log";
}

std::string Nginx::error_log() const {
    try {
        // A failed read, as when nginx never created the log, becomes a placeholder, so the
        // constructor can still build its error message.
        return read_file(dir_ / "error.log");
    } catch (const std::exception&) {
        return "(no error log)";
    }
}

}  // namespace vadm::test
