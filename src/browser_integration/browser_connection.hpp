#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>

#include "browser_integration/connection_slots.hpp"
#include "messages/messages.hpp"
#include "runtime/task.hpp"
#include "runtime/time.hpp"

namespace vadm {

struct ConnectionSettings {
    // Longest wait for a request's first byte (shorter while the endpoint is crowded), and
    // for writing one answer; a client that is slower or silent loses its connection.
    rt::Clock::duration request_timeout;
    // Longest time from a request's first byte until it has arrived whole (never longer than
    // request_timeout); a sender that is slower loses its connection.
    rt::Clock::duration request_deadline;
    // Where a connection that fails in an unforeseen way says so.
    std::function<void(const std::string&)> write_error;
    // The one thread that reads the long JSON bodies (see run_browser_server).
    rt::Executor body_reader;
};

// Serves the requests of one connection in order, keeping it open between them while the
// client asks for that, until the client closes it, stays silent past the time-out (shorter
// while the endpoint is crowded), sends a request slower than the deadline or one that leaves
// the connection unusable. Tells its slot whether it waits, receives or answers.
rt::Task<void> serve_browser_connection(boost::asio::ip::tcp::socket socket, CommandSender commands,
                                        ConnectionSettings settings, ConnectionSlot slot);

}  // namespace vadm
