#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser_integration/browser_server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace vadm::test {

// What a server wrote to its two streams, collected from any thread.
class CapturedLines {
  public:
    void add_output(const std::string& text);
    void add_error(const std::string& text);
    [[nodiscard]] std::string output() const;
    [[nodiscard]] std::string errors() const;

  private:
    mutable std::mutex mutex_;
    std::string output_;
    std::string errors_;
};

// The real endpoint on an ephemeral loopback port (or a given one), its streams captured.
// Ends the server when destroyed.
// The options of an endpoint on an ephemeral loopback port, with the given request time-out.
[[nodiscard]] BrowserServerOptions loopback_options(
    rt::Clock::duration request_timeout = std::chrono::seconds(10));

class TestEndpoint {
  public:
    TestEndpoint(rt::Runtime& runtime, CommandSender commands,
                 rt::Clock::duration request_timeout = std::chrono::seconds(10),
                 unsigned short port = 0, ConnectionLimits limits = {});
    // With the options given; the output, the error lines and the bound port are the test
    // endpoint's own.
    TestEndpoint(rt::Runtime& runtime, CommandSender commands, BrowserServerOptions options);
    ~TestEndpoint();
    TestEndpoint(const TestEndpoint&) = delete;
    TestEndpoint& operator=(const TestEndpoint&) = delete;

    // The bound port; nothing when the server did not come up (it then ended).
    [[nodiscard]] std::optional<unsigned short> port() const { return port_; }
    [[nodiscard]] const CapturedLines& lines() const { return *lines_; }
    // Waits, bounded, for the server task to end by itself.
    [[nodiscard]] bool ended_within(std::chrono::milliseconds limit) const;

  private:
    std::shared_ptr<CapturedLines> lines_ = std::make_shared<CapturedLines>();
    std::optional<rt::TaskHandle<void>> server_;
    std::optional<unsigned short> port_;
};

}  // namespace vadm::test
