/*
 * Runs a real headless browser against the test endpoint to check that a page from another
 * loopback origin can reach it with fetch. `find_chromium` looks for the browser on PATH,
 * `serve_page` accepts connections and hands each one to its own `serve_page_connection` task, and
 * `run_browser` runs the browser in its own process group under a deadline, with its stdout going
 * to a file. The test then searches the dumped DOM for one line per call the page made. It also
 * reads, in arrival order, the commands the endpoint pushed onto the manager channel.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "browser_integration/test_endpoint.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Splits PATH on ':' and gives the first folder that holds an executable `chromium`, using
// "/usr/bin:/bin" when PATH is unset. With "/usr/bin:/bin" it tries /usr/bin/chromium with end 8,
// then /bin/chromium with end 13, and stops when start reaches 14.
std::optional<std::filesystem::path> find_chromium() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` lets the entry after the last colon be tried, and an empty one when PATH ends in ':'.
    while (start <= folders.size()) {
        // `find` gives npos for the last entry, and clamping it to the size makes that entry run
        // to the end of the string.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate =
            std::filesystem::path(folders.substr(start, end - start)) / "chromium";
        // An empty PATH entry yields a bare "chromium" with no parent, so it is skipped instead of
        // being looked up relative to the working folder.
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Serves one page to the browser from its own loopback port, so that the page's calls to
// the endpoint are cross-origin as they are from a real site.
rt::Task<void> serve_page_connection(tcp::socket socket, std::string page) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // Bounds the read so that a connection the browser opens and never uses cannot hold this task
    // open forever.
    stream.expires_after(10s);
    auto read = http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(read);
    // On a read error or timeout, the connection is dropped without any answer.
    if (ec) {
        co_return;
    }
    // `starts_with` lets the query string, which carries the endpoint URL, still match the page.
    const bool found = request.target().starts_with("/fetch_page.html");
    http::response<http::string_body> response(found ? http::status::ok : http::status::not_found,
                                               request.version());
    response.set(http::field::content_type, "text/html; charset=utf-8");
    // Each task answers exactly one request, so the browser is told not to reuse the socket for
    // another.
    response.keep_alive(false);
    if (found) {
        response.body() = page;
    }
    // Sets Content-Length from the body, which is 0 for the 404 answer.
    response.prepare_payload();
    auto write = http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    co_await std::move(write);
}

// Accepts until the acceptor fails, for example once the task is aborted, and gives each socket
// its own task. The acceptor is held by reference, so it must outlive this task.
rt::Task<void> serve_page(tcp::acceptor& acceptor, std::string page) {
    std::vector<rt::TaskHandle<void>> connections;
    for (;;) {
        auto accept = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        auto [ec, socket] = co_await std::move(accept);
        if (ec) {
            co_return;
        }
        // Each connection task takes ownership of its page text, while the loop keeps the original
        // for later connections.
        std::string copy = page;
        connections.push_back(rt::spawn(acceptor.get_executor(),
                                        serve_page_connection(std::move(socket), std::move(copy))));
    }
}

// Runs the browser with its output in `output`; kills its process group when it takes longer
// than `limit`. Gives whether it ended by itself.
bool run_browser(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                 std::chrono::seconds limit) {
    // The pointers borrow from `arguments`, which must outlive the spawn. The const_cast only fits
    // the `char* const[]` that posix_spawn expects.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With pgroup 0, the child leads a new group whose id is its own pid, so `kill(-pid, ...)`
    // reaches every helper process it starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so `argv[0]` must be the full path that `find_chromium`
    // found.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // A failed spawn also gives false, the same answer as a timeout.
    if (spawned != 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG returns 0 while the child runs, so the loop polls every 20 ms until the child ends
    // or the deadline passes.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The blocking `waitpid` after SIGKILL reaps the child so it does not linger as a
            // zombie.
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Helpers of the browser left in its group go with it.
    ::kill(-pid, SIGKILL);
    return true;
}

TEST(ChromiumTest, PageOnAnotherOriginHandsADownloadOverWithFetch) {
    const auto chromium = find_chromium();
    if (!chromium) {
        GTEST_SKIP() << "Chromium is not installed (Debian package chromium); the real-browser "
                        "check of the endpoint needs it";
    }
    // All network tasks of the test, the endpoint and the page server alike, run on this runtime's
    // executor.
    rt::Runtime runtime(3);
    // The test keeps the receiver, so every command the endpoint sends waits here and is read with
    // `try_recv` after the browser ends.
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    test::TestEndpoint endpoint(runtime, std::move(sender));
    ASSERT_TRUE(endpoint.port().has_value());

    const std::string page = test::read_file(std::filesystem::path(VADM_SOURCE_DIR) /
                                             "tests/browser_integration/fetch_page.html");
    // Port 0 lets the system choose a free port. It differs from the endpoint's port, which makes
    // the page's fetches cross-origin.
    tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const unsigned short page_port = acceptor.local_endpoint().port();
    auto page_server = rt::spawn(runtime.executor(), serve_page(acceptor, page));

    test::TempDir folder;
    const std::string endpoint_url = "http://127.0.0.1:" + std::to_string(*endpoint.port());
    const std::string page_url = "http://127.0.0.1:" + std::to_string(page_port) +
                                 "/fetch_page.html?endpoint=" + endpoint_url;
    const std::filesystem::path dom = folder / "dom.html";
    // The 90 s limit leaves room above the 30 s virtual-time budget. `--dump-dom` writes to
    // stdout, which `run_browser` sends into `dom`.
    const bool ended = run_browser(
        {chromium->string(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--user-data-dir=" + (folder / "profile").string(),
         // The page is dumped once the virtual time runs out, which waits for its fetches.
         "--virtual-time-budget=30000", "--dump-dom", page_url},
        dom, 90s);
    // The page server is stopped before any assertion can return early, and while the acceptor it
    // uses still exists.
    page_server.abort();
    ASSERT_TRUE(ended) << "the browser did not finish in time";

    // Each expected line is a call label, the HTTP status and the body. The 415 body is plain text
    // rather than JSON.
    const std::string text = test::read_file(dom);
    EXPECT_NE(
        text.find(R"(health 200 {"ok":true,"message":"VaDM browser integration is running."})"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(download 200 {"ok":true,"message":"Download sent to VaDM."})"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(R"(prompt 200 {"ok":true,"message":"Download sent to VaDM for confirmation."})"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(blank 400 {"ok":false,"message":"URL cannot be empty."})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("untyped 415 Expected request with `Content-Type: application/json`"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("done"), std::string::npos) << text;

    // Commands arrive in the order the page made its calls. The blank and untyped calls send
    // nothing, so exactly two commands are expected.
    auto first = receiver.try_recv();
    ASSERT_TRUE(first.has_value());
    const auto& start = std::get<command::StartDownload>(*first);
    EXPECT_EQ(start.url, "http://127.0.0.1:9/files/archive.tar.gz");
    EXPECT_EQ(start.output_path, "archive.tar.gz");
    EXPECT_EQ(start.connections, 3u);
    ASSERT_TRUE(start.request_headers.has_value());
    const RequestHeaders& headers = *start.request_headers;
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], (RequestHeader{"Accept-Language", "de-CH"}));
    // The Referer is the full page URL, query string included.
    EXPECT_EQ(headers[1], (RequestHeader{"Referer", page_url}));
    EXPECT_EQ(headers[2].first, "User-Agent");
    EXPECT_NE(headers[2].second.find("Chrome"), std::string::npos) << headers[2].second;

    auto second = receiver.try_recv();
    ASSERT_TRUE(second.has_value());
    const auto& prompt = std::get<command::PromptDownload>(*second);
    EXPECT_EQ(prompt.url, "http://127.0.0.1:9/files/b.iso");
    // `rfind` with position 0 is a starts-with check.
    EXPECT_EQ(prompt.prompt_id.rfind("prompt-", 0), 0u);
    EXPECT_FALSE(receiver.try_recv().has_value());
}

}  // namespace
}  // namespace vadm
