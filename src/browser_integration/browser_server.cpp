#include "browser_integration/browser_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include "browser_integration/browser_connection.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace vadm {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr unsigned short browser_server_port = 47891;

// After an accept failure that concerns one connection or a passing lack of resources, the
// endpoint waits this long and accepts again rather than going down for good.
constexpr auto accept_pause = std::chrono::milliseconds(100);

std::string address_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

boost::system::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // Lets a restarted program bind while connections of the previous one linger; a
        // port that is still listened on stays refused.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    return ec;
}

bool is_passing_accept_failure(const boost::system::error_code& ec) {
    namespace error = asio::error;
    return ec == error::connection_aborted || ec == error::connection_reset ||
           ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
           ec == error::timed_out || ec == error::network_down ||
           ec == error::network_unreachable || ec == error::host_unreachable ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::protocol_error;
}

}  // namespace

tcp::endpoint browser_server_endpoint() {
    return {asio::ip::address_v4::loopback(), browser_server_port};
}

void BrowserServerOptions::write_standard_output(const std::string& text) {
    std::cout << text << std::flush;
}

void BrowserServerOptions::write_standard_error(const std::string& text) {
    std::cerr << text << std::flush;
}

rt::Task<void> run_browser_server(CommandSender commands) {
    // A plain function, not a coroutine: the sender moves straight into the one frame.
    return run_browser_server(std::move(commands), BrowserServerOptions{});
}

rt::Task<void> run_browser_server(CommandSender commands, BrowserServerOptions options) {
    // Connections get their own strands on the runtime's executor; the listener's own strand
    // would serialise them.
    const rt::Executor own_executor = co_await asio::this_coro::executor;
    rt::Runtime* runtime = rt::Runtime::current();
    const rt::Executor executor = runtime != nullptr ? runtime->executor() : own_executor;

    tcp::acceptor acceptor(executor);
    if (const auto ec = listen_on(acceptor, options.endpoint)) {
        options.write_error("Could not start browser integration server on " +
                            address_text(options.endpoint) + ": " + ec.message() + "\n");
        co_return;
    }
    const tcp::endpoint bound = acceptor.local_endpoint();
    options.write_output("Browser integration listening on http://" + address_text(bound) + "\n");
    if (options.on_listening) {
        options.on_listening(bound);
    }

    // The long JSON bodies are read one at a time on one thread of the endpoint's own:
    // however many pages send them, they take one processor and none of the runtime's
    // workers. A browser's bodies are short and are read where they arrive, never behind them.
    asio::thread_pool own_body_reader(1);
    const ConnectionSettings settings{
        options.request_timeout, options.request_deadline, options.write_error,
        options.body_reader.value_or(rt::Executor(own_body_reader.get_executor()))};
    const auto slots = std::make_shared<ConnectionSlots>(options.connection_limits);
    // The connections are this task's own: they end with it, and dropping one's handle
    // closes it.
    std::map<ConnectionSlots::Id, rt::TaskHandle<void>> connections;
    for (;;) {
        auto accept = acceptor.async_accept(executor, asio::as_tuple(asio::use_awaitable));
        auto [ec, socket] = co_await std::move(accept);
        std::erase_if(connections, [](const auto& c) { return c.second.is_finished(); });
        if (ec == asio::error::operation_aborted) {
            throw boost::system::system_error(ec);
        }
        if (ec && is_passing_accept_failure(ec)) {
            auto pause = rt::sleep_for(accept_pause);
            co_await std::move(pause);
            continue;
        }
        if (ec) {
            options.write_error("Browser integration server failed: " + ec.message() + "\n");
            co_return;
        }
        const auto admission = slots->admit(rt::Clock::now());
        for (const ConnectionSlots::Id idle : admission.to_close) {
            connections.erase(idle);
        }
        if (!admission.admitted) {
            continue;  // every open connection is busy: the new one is closed at once
        }
        CommandSender connection_commands = commands;
        ConnectionSettings connection_settings = settings;
        connections.emplace(
            *admission.admitted,
            rt::spawn(executor,
                      serve_browser_connection(std::move(socket), std::move(connection_commands),
                                               std::move(connection_settings),
                                               ConnectionSlot(slots, *admission.admitted))));
    }
}

}  // namespace vadm
