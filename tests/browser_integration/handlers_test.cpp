/*
 * Tests the browser handlers directly, with no HTTP layer. Each handler gets a channel sender, and
 * the test then reads what reached the receiver. The tests cover the compact JSON reply, the
 * fields that queue and prompt put into their commands, the refusal of a blank URL, and the 500
 * answer once the manager's side of the channel is gone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "browser_integration/browser_handlers.hpp"
#include "common/clock.hpp"

namespace vadm {
namespace {

// The URL keeps its spaces and the filename is a Windows path. The header list holds padded names
// and values plus one header with no name. Referer and cookie come as separate fields.
BrowserDownloadRequest sample_request() {
    BrowserDownloadRequest request;
    request.url = "  http://127.0.0.1/files/a.zip  ";
    request.filename = "C:\\Downloads\\a.zip";
    request.connections = 0;
    request.headers = {{" Accept ", " */* "}, {"", "dropped"}};
    request.referer = "http://127.0.0.1/page";
    request.cookie = "k=v";
    return request;
}

// The tests expect the given headers trimmed, the nameless one dropped, and Referer then Cookie
// appended after them.
const RequestHeaders sample_headers = {
    {"Accept", "*/*"}, {"Referer", "http://127.0.0.1/page"}, {"Cookie", "k=v"}};

TEST(BrowserReplyWriting, CompactWithOkThenMessage) {
    EXPECT_EQ(write_browser_reply({true, "Download sent to VaDM."}),
              R"({"ok":true,"message":"Download sent to VaDM."})");
    // Quotes and newlines are escaped, while '/' and the non-ASCII bytes pass through as they are.
    EXPECT_EQ(write_browser_reply({false, "a \"b\"\n/\xC3\xA9"}),
              "{\"ok\":false,\"message\":\"a \\\"b\\\"\\n/\xC3\xA9\"}");
}

TEST(Handlers, HealthAnswersRunning) {
    EXPECT_EQ(health(), (BrowserAnswer{200, {true, "VaDM browser integration is running."}}));
}

TEST(Handlers, QueueSendsStartDownloadWithTheUrlAsReceived) {
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    EXPECT_EQ(queue_browser_download(sender, sample_request()),
              (BrowserAnswer{200, {true, "Download sent to VaDM."}}));
    auto sent = receiver.try_recv();
    ASSERT_TRUE(sent.has_value());
    const auto* start = std::get_if<command::StartDownload>(&*sent);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->url, "  http://127.0.0.1/files/a.zip  ");
    EXPECT_EQ(start->output_path, "a.zip");
    // A connection count of 0 is passed on as 0 rather than dropped. Only a count left unset stays
    // nullopt.
    EXPECT_EQ(start->connections, 0u);
    EXPECT_EQ(start->request_headers, sample_headers);
    EXPECT_FALSE(receiver.try_recv().has_value());
}

// `request_headers` is engaged even when empty, so a browser request always carries a list, never
// nullopt.
TEST(Handlers, QueueAlwaysCarriesAHeaderListEvenWhenEmpty) {
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    BrowserDownloadRequest request;
    request.url = "http://127.0.0.1/a";
    (void)queue_browser_download(sender, request);
    auto sent = receiver.try_recv();
    ASSERT_TRUE(sent.has_value());
    const auto& start = std::get<command::StartDownload>(*sent);
    ASSERT_TRUE(start.request_headers.has_value());
    EXPECT_TRUE(start.request_headers->empty());
    EXPECT_EQ(start.output_path, std::nullopt);
    EXPECT_EQ(start.connections, std::nullopt);
}

TEST(Handlers, PromptSendsPromptDownloadUnderAFreshId) {
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    // The id's digits are a Unix millisecond stamp, so bracketing the call with two readings
    // bounds the value they must hold.
    const std::uint64_t before = unix_millis();
    EXPECT_EQ(prompt_browser_download(sender, sample_request()),
              (BrowserAnswer{200, {true, "Download sent to VaDM for confirmation."}}));
    const std::uint64_t after = unix_millis();
    auto sent = receiver.try_recv();
    ASSERT_TRUE(sent.has_value());
    const auto* prompt = std::get_if<command::PromptDownload>(&*sent);
    ASSERT_NE(prompt, nullptr);
    ASSERT_EQ(prompt->prompt_id.rfind("prompt-", 0), 0u);
    // 7 is the length of "prompt-".
    const std::string digits = prompt->prompt_id.substr(7);
    ASSERT_FALSE(digits.empty());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    const std::uint64_t stamp = std::stoull(digits);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(prompt->url, "  http://127.0.0.1/files/a.zip  ");
    EXPECT_EQ(prompt->filename, "a.zip");
    EXPECT_EQ(prompt->connections, 0u);
    EXPECT_EQ(prompt->request_headers, sample_headers);
}

TEST(Handlers, BlankUrlIsRefusedAndNothingIsSent) {
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    BrowserDownloadRequest request;
    // The URL holds only spaces, a tab and a non-ASCII byte sequence, and the handlers treat all
    // of it as blank.
    request.url = " \t\xE3\x80\x80 ";
    const BrowserAnswer refused{400, {false, "URL cannot be empty."}};
    EXPECT_EQ(queue_browser_download(sender, request), refused);
    EXPECT_EQ(prompt_browser_download(sender, request), refused);
    EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST(Handlers, ManagerGoneAnswers500) {
    auto channel = rt::make_channel<ManagerCommand>();
    const CommandSender sender = channel.first;
    { auto gone = std::move(channel.second); }
    const BrowserAnswer failed{500, {false, "Failed to send command to VaDM: channel closed"}};
    EXPECT_EQ(queue_browser_download(sender, sample_request()), failed);
    EXPECT_EQ(prompt_browser_download(sender, sample_request()), failed);
    // Whatever success message is given, "ok" here, a failed send gives the same 500 answer.
    EXPECT_EQ(send_browser_command(sender, command::PauseAll{}, "ok"), failed);
}

}  // namespace
}  // namespace vadm
