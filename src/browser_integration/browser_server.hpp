#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "browser_integration/connection_slots.hpp"
#include "messages/messages.hpp"
#include "runtime/task.hpp"
#include "runtime/time.hpp"

namespace vadm {

// 127.0.0.1:47891, where the browser integration finds the endpoint.
[[nodiscard]] boost::asio::ip::tcp::endpoint browser_server_endpoint();

// How the endpoint is run. The program uses the defaults; tests listen on a port of their own,
// shorten the time-out and collect what would go to the standard streams.
struct BrowserServerOptions {
    boost::asio::ip::tcp::endpoint endpoint = browser_server_endpoint();
    // Longest wait for a request's first byte (shorter while the endpoint is crowded), and for
    // writing one answer.
    rt::Clock::duration request_timeout = std::chrono::seconds(30);
    // Longest time from a request's first byte until it has arrived whole, head and body
    // together; never longer than request_timeout. A sender slower than that loses its
    // connection without an answer.
    rt::Clock::duration request_deadline = std::chrono::seconds(10);
    // Where the bodies too long to be read at once are read, one at a time: a thread of the
    // endpoint's own when none is given. Tests give one that they can hold.
    std::optional<rt::Executor> body_reader;
    ConnectionLimits connection_limits;
    // Receive whole lines, line break included: the listening line, and the failure lines.
    std::function<void(const std::string&)> write_output = write_standard_output;
    std::function<void(const std::string&)> write_error = write_standard_error;
    // Called with the bound address once the endpoint listens.
    std::function<void(const boost::asio::ip::tcp::endpoint&)> on_listening;

    static void write_standard_output(const std::string& text);
    static void write_standard_error(const std::string& text);
};

// The endpoint on 127.0.0.1:47891: GET "/health", POST "/download" and POST
// "/prompt-download", each download request becoming one command on `commands`. Runs until the
// process ends; ends early, after a line on standard error, when the port cannot be bound or
// accepting connections fails for good.
rt::Task<void> run_browser_server(CommandSender commands);

// The same with the listening address, time-out and output given.
rt::Task<void> run_browser_server(CommandSender commands, BrowserServerOptions options);

}  // namespace vadm
