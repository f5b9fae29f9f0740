#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>

#include "browser_integration/connection_slots.hpp"
#include "daemon/messages.hpp"
#include "runtime/task.hpp"
#include "runtime/time.hpp"

namespace vadm {

struct ConnectionSettings {
    // Longest time for reading one request (its header, and then its body) or writing one
    // answer; a client that is slower or silent loses its connection.
    rt::Clock::duration request_timeout;
    // Where a connection that fails in an unforeseen way says so.
    std::function<void(const std::string&)> write_error;
    // The one thread that reads the JSON bodies (see run_browser_server).
    rt::Executor body_reader;
};

// Serves the requests of one connection in order, keeping it open between them while the
// client asks for that, until the client closes it, stalls past the time-out (shorter while
// the endpoint is crowded) or sends a request that leaves the connection unusable. Tells its
// slot whether it waits for a request or serves one.
rt::Task<void> serve_browser_connection(boost::asio::ip::tcp::socket socket, CommandSender commands,
                                        ConnectionSettings settings, ConnectionSlot slot);

}  // namespace vadm
