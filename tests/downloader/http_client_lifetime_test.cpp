// What a request still waiting in its client leaves behind when the runtime ends: the task
// parked in it, the client, its transfer and its sockets must all be gone, however the wait
// was left (an abort on its way, or none at all).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "downloader/http_fallback.hpp"
#include "downloader/http_test_support.hpp"
#include "http/http_client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/test_server.hpp"

namespace vadm::test {
namespace {

using namespace std::chrono_literals;

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// How far the task got before the runtime ends.
enum class Stage { Sent = 1, HeadRead = 2 };

// Sends as a job's probe does, through the job's pair of clients, and with a body to read
// waits for its next chunk; the canary lives in the task's frame.
rt::Task<void> wait_in_client(http::ClientPair clients, std::string url, bool read_body,
                              [[maybe_unused]] std::shared_ptr<int> canary,
                              std::shared_ptr<std::atomic<int>> stage) {
    http::OutgoingRequest outgoing;
    outgoing.kind = http::RequestKind::SingleDownload;
    outgoing.url = std::move(url);
    const RequestHeaders headers;
    stage->store(static_cast<int>(Stage::Sent));
    auto send = http::send_with_fallback(clients, headers, outgoing);
    auto response = co_await std::move(send);
    if (!response.ok() || !read_body) {
        co_return;
    }
    stage->store(static_cast<int>(Stage::HeadRead));
    while (true) {
        auto next = response->next_chunk();
        auto chunk = co_await std::move(next);
        if (!chunk.ok() || !chunk.value()) {
            co_return;
        }
    }
}

struct EndCase {
    const char* name;
    const char* query;  // the server's reply: a late head, or a body that stops coming
    Stage reached;      // where the task waits when the runtime ends
    bool abort_first;   // the task is aborted just before the runtime ends
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class RuntimeEndsDuringARequest : public testing::TestWithParam<EndCase> {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<TestServer> server_;
};

std::unique_ptr<TestServer> RuntimeEndsDuringARequest::server_;

TEST_P(RuntimeEndsDuringARequest, LeavesNeitherTheTaskNorTheClientNorItsSockets) {
    const EndCase& c = GetParam();
    const std::string path = std::string("/") + c.name + "?" + c.query;
    const std::size_t descriptors_before = open_descriptors();
    auto canary = std::make_shared<int>(0);
    auto stage = std::make_shared<std::atomic<int>>(0);
    {
        std::optional<rt::Runtime> runtime(std::in_place, 2);
        auto clients = http::build_client_pair(runtime->lane_executor(), {});
        ASSERT_TRUE(clients.ok()) << clients.error().report();
        auto task = rt::spawn(runtime->executor(),
                              wait_in_client(std::move(clients).value(), server_->url(path),
                                             c.reached == Stage::HeadRead, canary, stage));
        ASSERT_TRUE(wait_until([&] {
            for (const auto& request : server_->requests()) {
                if (request.path == path) {
                    return stage->load() >= static_cast<int>(c.reached);
                }
            }
            return false;
        }));
        if (c.abort_first) {
            task.abort();
        }
        // The handle must not outlive the runtime; letting go of it aborts nothing more.
        std::move(task).detach();
        runtime.reset();
    }
    EXPECT_EQ(canary.use_count(), 1) << "the task's frame outlived the runtime";
    EXPECT_TRUE(server_->wait_for_client_gone(path, 5s)) << "the request is still open";
    EXPECT_EQ(open_descriptors(), descriptors_before) << "a socket outlived the runtime";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeEndsDuringARequest,
    testing::Values(EndCase{"head-waiting", "delay_ms=60000", Stage::Sent, false},
                    EndCase{"head-aborted", "delay_ms=60000", Stage::Sent, true},
                    EndCase{"body-waiting", "size=100000&piece=1000&piece_delay_ms=60000",
                            Stage::HeadRead, false},
                    EndCase{"body-aborted", "size=100000&piece=1000&piece_delay_ms=60000",
                            Stage::HeadRead, true}),
    [](const testing::TestParamInfo<EndCase>& tested) {
        std::string name = tested.param.name;
        std::erase(name, '-');
        return name;
    });

}  // namespace
}  // namespace vadm::test
