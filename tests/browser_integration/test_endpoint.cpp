/*
 * Runs the browser server as a runtime task on a loopback endpoint for tests, appending its output
 * and error text to a shared CapturedLines and recording the port it binds. The constructor blocks
 * until the server reports listening, ends, or ten seconds pass. The destructor aborts the task
 * and waits a bounded time for it. CapturedLines guards both strings with one mutex, so callbacks
 * may append from any thread while a test reads copies.
 */
#include "browser_integration/test_endpoint.hpp"

#include <future>
#include <thread>
#include <utility>

namespace vadm::test {

void CapturedLines::add_output(const std::string& text) {
    std::lock_guard lock(mutex_);
    output_ += text;
}

void CapturedLines::add_error(const std::string& text) {
    std::lock_guard lock(mutex_);
    errors_ += text;
}

std::string CapturedLines::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string CapturedLines::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

BrowserServerOptions loopback_options(rt::Clock::duration request_timeout) {
    BrowserServerOptions options;
    // Port 0 asks the system for a free ephemeral port; the port actually bound comes back through
    // on_listening.
    options.endpoint = {boost::asio::ip::address_v4::loopback(), 0};
    options.request_timeout = request_timeout;
    return options;
}

TestEndpoint::TestEndpoint(rt::Runtime& runtime, CommandSender commands,
                           rt::Clock::duration request_timeout, unsigned short port,
                           ConnectionLimits limits)
    : TestEndpoint(runtime, std::move(commands), [&] {
          // The lambda runs at once, overriding the loopback defaults with the given port and
          // connection limits before delegating.
          BrowserServerOptions options = loopback_options(request_timeout);
          options.endpoint.port(port);
          options.connection_limits = limits;
          return options;
      }()) {}

TestEndpoint::TestEndpoint(rt::Runtime& runtime, CommandSender commands,
                           BrowserServerOptions options) {
    // Held by shared pointer because the listening callback is moved into the server task and may
    // run after this constructor returns.
    auto listening = std::make_shared<std::promise<unsigned short>>();
    auto bound = listening->get_future();
    options.write_output = [lines = lines_](const std::string& text) { lines->add_output(text); };
    options.write_error = [lines = lines_](const std::string& text) { lines->add_error(text); };
    options.on_listening = [listening](const boost::asio::ip::tcp::endpoint& endpoint) {
        listening->set_value(endpoint.port());
    };
    server_.emplace(
        rt::spawn(runtime.executor(), run_browser_server(std::move(commands), std::move(options))));
    // Either the server listens, or it ends having failed to.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polling in 5 ms steps notices a server that failed to bind through is_finished instead
        // of waiting out the deadline; on failure or timeout port_ stays empty.
        if (bound.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) {
            port_ = bound.get();
            return;
        }
        if (server_->is_finished()) {
            return;
        }
    }
}

TestEndpoint::~TestEndpoint() {
    server_->abort();
    (void)ended_within(std::chrono::milliseconds(5000));
}

bool TestEndpoint::ended_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // is_finished is checked before the deadline, so an already ended task gives true even with a
    // zero limit; otherwise it polls every 2 ms.
    while (!server_->is_finished()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace vadm::test
