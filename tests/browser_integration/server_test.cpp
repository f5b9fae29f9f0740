/*
 * Drives the browser integration endpoint over real loopback sockets and checks what it answers,
 * which manager commands it emits and how it treats connections. The fixture makes a command
 * channel, keeps the receiver and hands the sender to a TestEndpoint on a runtime of its own.
 * Tests then send requests through fetch or a raw LoopbackConnection and drain the receiver with
 * sent(). Table-driven POST cases cover acceptance, content type, parsing and deserialization; the
 * other tests cover preflight, routing, HEAD, body limits, keep-alive, pipelining, time-outs, the
 * connection cap and descriptor use. Tests that need other limits or a held body reader build
 * their own runtime and endpoint.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "browser_integration/json_extraction.hpp"
#include "browser_integration/loopback_client.hpp"
#include "browser_integration/test_endpoint.hpp"
#include "common/clock.hpp"
#include "support/child_process.hpp"

namespace vadm {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::LoopbackConnection;
using test::http::field;
using test::http::verb;

// The exact Vary value every answer must carry; expect_cors also demands that it appears as a
// single header, so the same list split over several Vary lines fails.
constexpr const char* vary_list =
    "origin, access-control-request-method, access-control-request-headers";

// The CORS layer's headers on every answer, and none of those it never sends.
void expect_cors(const HttpResponse& response) {
    EXPECT_EQ(response[field::access_control_allow_origin], "*");
    EXPECT_EQ(response[field::vary], vary_list);
    // Counting rather than reading the value catches a second Vary header, which operator[] would
    // not show.
    EXPECT_EQ(response.count(field::vary), 1u);
    // These three are checked by count, not by value, so a header sent with an empty value still
    // fails.
    EXPECT_EQ(response.count(field::access_control_allow_credentials), 0u);
    EXPECT_EQ(response.count(field::access_control_expose_headers), 0u);
    EXPECT_EQ(response.count(field::access_control_max_age), 0u);
}

// Each test gets a freshly bound endpoint and an empty command channel; nothing carries over
// between tests.
class BrowserServerTest : public ::testing::Test {
  protected:
    // The receiver is stored before the endpoint is built because the endpoint takes the sender;
    // both halves come from one channel, so every command the endpoint sends is seen through
    // receiver_.
    BrowserServerTest() {
        auto [sender, receiver] = rt::make_channel<ManagerCommand>();
        receiver_.emplace(std::move(receiver));
        endpoint_.emplace(runtime_, std::move(sender));
    }

    // value() throws if the endpoint never bound, so a failed start stops the test instead of
    // letting it fetch from an unset port.
    unsigned short port() const { return endpoint_->port().value(); }

    HttpResponse fetch(test::HttpRequest request) {
        return test::fetch(runtime_, port(), std::move(request));
    }

    // The commands sent so far; the send happens before the answer is written.
    std::vector<ManagerCommand> sent() {
        std::vector<ManagerCommand> commands;
        // try_recv does not wait; the loop ends at the first empty optional. A non-blocking drain
        // is enough because each test reads the answer before draining.
        while (auto command = receiver_->try_recv()) {
            commands.push_back(std::move(*command));
        }
        return commands;
    }

    // Declared first, so it is constructed before the receiver and endpoint that use it and
    // destroyed after them.
    rt::Runtime runtime_{3};
    // Held in an optional so the constructor can move in the receiver from the structured binding,
    // and so a test can reset it to close the channel.
    std::optional<CommandReceiver> receiver_;
    std::optional<test::TestEndpoint> endpoint_;
};

TEST_F(BrowserServerTest, WritesTheListeningLineAndAnswersHealth) {
    // Checked before anything else because port() below would throw on an endpoint that failed to
    // bind.
    ASSERT_TRUE(endpoint_->port().has_value());
    // The listening line must name the port actually bound, followed by exactly one newline, with
    // nothing on the error stream.
    EXPECT_EQ(endpoint_->lines().output(),
              "Browser integration listening on http://127.0.0.1:" + std::to_string(port()) + "\n");
    EXPECT_EQ(endpoint_->lines().errors(), "");

    const auto response = fetch(test::make_request(verb::get, "/health"));
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response[field::content_type], "application/json");
    EXPECT_EQ(response.body(), R"({"ok":true,"message":"VaDM browser integration is running."})");
    expect_cors(response);
    // A health check must never reach the manager.
    EXPECT_TRUE(sent().empty());
}

// One POST and what must come of it.
struct PostCase {
    // Used both as the parameter's printed name and as the generated test name.
    const char* name;
    const char* target;
    std::string body;
    // Empty means the request is built without any Content-Type header.
    std::optional<std::string> content_type;
    unsigned status;
    std::string reply;  // exact; for a rejection with a reader's description, its start
    // When set, the body must start with reply and be strictly longer, so the reader's description
    // after the fixed prefix may not be empty.
    bool reply_is_prefix = false;
    // True means exactly one command is expected on the channel; false means none at all.
    bool sends = false;

    // Test listings name the case rather than dumping its bytes.
    friend void PrintTo(const PostCase& c, std::ostream* out) { *out << c.name; }
};

// Each parameter runs on its own fixture, so the command count in a case is never mixed with
// another case's.
class PostAnswers : public BrowserServerTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostAnswers, StatusBodyContentTypeCorsAndCommand) {
    const PostCase& c = GetParam();
    // The optional<string> is converted to optional<string_view> by hand; an empty one is passed
    // on as nullopt so make_request adds no header.
    auto request = test::make_request(
        verb::post, c.target, c.body,
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt);
    const auto response = fetch(std::move(request));
    EXPECT_EQ(response.result_int(), c.status);
    if (c.reply_is_prefix) {
        // rfind(prefix, 0) == 0 is the starts-with test: it only looks for a match at position
        // zero.
        EXPECT_EQ(response.body().rfind(c.reply, 0), 0u) << response.body();
        EXPECT_GT(response.body().size(), c.reply.size()) << response.body();
    } else {
        EXPECT_EQ(response.body(), c.reply);
    }
    // Handler replies are JSON objects and begin with '{'; the extractor's rejections are plain
    // text. The case table relies on this and on every reply being non-empty, since front() needs
    // a first character.
    const bool handler_reply = c.reply.front() == '{';
    EXPECT_EQ(response[field::content_type],
              handler_reply ? "application/json" : "text/plain; charset=utf-8");
    expect_cors(response);
    // Rejected requests must not reach the manager, and accepted ones must send exactly once.
    EXPECT_EQ(sent().size(), c.sends ? 1u : 0u);
}

// The smallest body that passes every check: a non-blank url and nothing else.
const std::string valid_body = R"({"url":"http://127.0.0.1/a.zip"})";

// A request whose unknown key holds arrays nested so that the deepest sits at `levels`.
std::string nested_body(std::size_t levels) {
    // The outer object counts as level one, so levels 3 gives {"url":"a","x":[[]]} with the inner
    // array at depth three. levels must be at least one, as levels - 1 is unsigned.
    return R"({"url":"a","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}
// The exact text expected on every 415, whichever route or wrong type led to it.
const std::string expected_415 = "Expected request with `Content-Type: application/json`";

// Accepted and handler-rejected bodies: a charset parameter and a +json suffix both count as JSON,
// the query string is not part of the route, and a url that is empty or only whitespace draws the
// handler's 400 in JSON.
INSTANTIATE_TEST_SUITE_P(
    Replies, PostAnswers,
    ::testing::Values(
        PostCase{"DownloadQueued", "/download", valid_body, "application/json", 200,
                 R"({"ok":true,"message":"Download sent to VaDM."})", false, true},
        PostCase{"PromptQueued", "/prompt-download", valid_body, "application/json", 200,
                 R"({"ok":true,"message":"Download sent to VaDM for confirmation."})", false, true},
        PostCase{"DownloadBlankUrl", "/download", R"({"url":" \t "})", "application/json", 400,
                 R"({"ok":false,"message":"URL cannot be empty."})"},
        PostCase{"PromptBlankUrl", "/prompt-download", R"({"url":""})", "application/json", 400,
                 R"({"ok":false,"message":"URL cannot be empty."})"},
        PostCase{"CharsetParameterAccepted", "/download", valid_body,
                 "application/json; charset=utf-8", 200,
                 R"({"ok":true,"message":"Download sent to VaDM."})", false, true},
        PostCase{"JsonSuffixAccepted", "/prompt-download", valid_body, "application/problem+json",
                 200, R"({"ok":true,"message":"Download sent to VaDM for confirmation."})", false,
                 true},
        PostCase{"QueryIgnoredByTheRoute", "/download?from=page", valid_body, "application/json",
                 200, R"({"ok":true,"message":"Download sent to VaDM."})", false, true}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Rejections by the extraction, in the order it applies them: missing or non-JSON Content-Type
// gives 415, unparsable JSON 400, JSON that does not fit the request type 422. The nesting pair
// pins the limit: nested_body(64) passes and nested_body(65) fails. The bomb body is exactly
// browser_body_limit bytes, so it is read in full and refused for its depth, not its size.
INSTANTIATE_TEST_SUITE_P(
    Rejections, PostAnswers,
    ::testing::Values(
        PostCase{"NoContentType", "/download", valid_body, std::nullopt, 415, expected_415},
        PostCase{"NoContentTypePrompt", "/prompt-download", valid_body, std::nullopt, 415,
                 expected_415},
        PostCase{"TextPlain", "/download", valid_body, "text/plain;charset=UTF-8", 415,
                 expected_415},
        PostCase{"FormEncoded", "/prompt-download", valid_body, "application/x-www-form-urlencoded",
                 415, expected_415},
        PostCase{"MalformedJson", "/download", R"({"url":)", "application/json", 400,
                 "Failed to parse the request body as JSON: ", true},
        PostCase{"EmptyBody", "/prompt-download", "", "application/json", 400,
                 "Failed to parse the request body as JSON: ", true},
        PostCase{"TrailingData", "/download", valid_body + " []", "application/json", 400,
                 "Failed to parse the request body as JSON: ", true},
        PostCase{"NestingBomb", "/download", std::string(browser_body_limit, '['),
                 "application/json", 400,
                 "Failed to parse the request body as JSON: nesting deeper than 64 levels"},
        PostCase{"NestedOneLevelTooDeep", "/prompt-download", nested_body(65), "application/json",
                 400, "Failed to parse the request body as JSON: nesting deeper than 64 levels"},
        PostCase{"NestedAsDeepAsAllowed", "/download", nested_body(64), "application/json", 200,
                 R"({"ok":true,"message":"Download sent to VaDM."})", false, true},
        PostCase{"NoUrl", "/download", R"({"filename":"a"})", "application/json", 422,
                 "Failed to deserialize the JSON body into the target type: ", true},
        PostCase{"UrlTwice", "/prompt-download", R"({"url":"a","url":"b"})", "application/json",
                 422, "Failed to deserialize the JSON body into the target type: ", true},
        PostCase{"NegativeConnections", "/download", R"({"url":"a","connections":-1})",
                 "application/json", 422,
                 "Failed to deserialize the JSON body into the target type: ", true},
        PostCase{"FractionConnections", "/download", R"({"url":"a","connections":2.5})",
                 "application/json", 422,
                 "Failed to deserialize the JSON body into the target type: ", true},
        PostCase{"NullHeaders", "/prompt-download", R"({"url":"a","headers":null})",
                 "application/json", 422,
                 "Failed to deserialize the JSON body into the target type: ", true},
        PostCase{"ShortArray", "/download", R"(["a"])", "application/json", 422,
                 "Failed to deserialize the JSON body into the target type: invalid length 1, "
                 "expected struct BrowserDownloadRequest with 7 elements"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// One body exercises every field on both routes, and the two commands must carry the same
// transformed values.
TEST_F(BrowserServerTest, CommandsCarryTheRequestAsSpecified) {
    // The url keeps its surrounding spaces, the filename carries a path, connections is the
    // largest 64-bit unsigned value, one header has a blank value, and an unknown key holds nested
    // data that must be skipped.
    const std::string body = R"({"url":"  http://127.0.0.1/x/file.bin  ",
        "filename":"C:\\tmp\\..\\file.bin","connections":18446744073709551615,
        "headers":[{"name":" Accept-Language ","value":" de "},{"name":"referer","value":"r"},
                   {"name":"X-Blank","value":" "}],
        "referer":"http://127.0.0.1/ignored","user_agent":"Agent/9","cookie":" c=1 ",
        "unknown":{"deep":[1,2,3]}})";
    // The expected list: the given headers trimmed and in order, the blank X-Blank dropped, then
    // User-Agent and Cookie made from their own fields, trimmed; the separate referer field does
    // not appear.
    const RequestHeaders headers = {
        {"Accept-Language", "de"}, {"referer", "r"}, {"User-Agent", "Agent/9"}, {"Cookie", "c=1"}};

    ASSERT_EQ(fetch(test::json_post("/download", body)).result_int(), 200u);
    // Timestamps taken around the prompt request bracket the moment its prompt id is made.
    const std::uint64_t before = unix_millis();
    ASSERT_EQ(fetch(test::json_post("/prompt-download", body)).result_int(), 200u);
    const std::uint64_t after = unix_millis();

    auto commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    // std::get throws if the first command is of another kind, failing the test rather than
    // reading the wrong alternative.
    const auto& start = std::get<command::StartDownload>(commands[0]);
    EXPECT_EQ(start.url, "  http://127.0.0.1/x/file.bin  ");
    // Only the last path component of the filename is kept as the output path.
    EXPECT_EQ(start.output_path, "file.bin");
    EXPECT_EQ(start.connections, 18446744073709551615ull);
    EXPECT_EQ(start.request_headers, headers);

    const auto& prompt = std::get<command::PromptDownload>(commands[1]);
    EXPECT_EQ(prompt.url, "  http://127.0.0.1/x/file.bin  ");
    EXPECT_EQ(prompt.filename, "file.bin");
    EXPECT_EQ(prompt.connections, 18446744073709551615ull);
    EXPECT_EQ(prompt.request_headers, headers);
    // stoull reads the digits after the prefix; the round trip on the next line then rejects
    // leading zeros or any trailing text.
    const std::uint64_t stamp = std::stoull(prompt.prompt_id.substr(std::string("prompt-").size()));
    EXPECT_EQ(prompt.prompt_id, "prompt-" + std::to_string(stamp));
    // The id stamp is in Unix milliseconds taken while the request was handled, so it must fall
    // within [before, after].
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// A full preflight on each path, including one with no route, shows that it is answered before
// routing.
TEST_F(BrowserServerTest, PreflightIsAnsweredByTheCorsLayerOnAnyPath) {
    for (const char* target : {"/download", "/prompt-download", "/health", "/no-such-route"}) {
        auto request = test::make_request(verb::options, target);
        request.set(field::origin, "http://127.0.0.1:9");
        request.set(field::access_control_request_method, "POST");
        request.set(field::access_control_request_headers, "content-type, x-anything");
        const auto response = fetch(std::move(request));
        EXPECT_EQ(response.result_int(), 200u) << target;
        EXPECT_EQ(response.body(), "") << target;
        // The empty body is announced with an explicit zero length, and no Content-Type is sent
        // with it.
        EXPECT_EQ(response[field::content_length], "0") << target;
        EXPECT_EQ(response[field::access_control_allow_methods], "*") << target;
        EXPECT_EQ(response[field::access_control_allow_headers], "*") << target;
        EXPECT_EQ(response.count(field::content_type), 0u) << target;
        expect_cors(response);
    }
    // Preflights never reach the manager, even on the command routes.
    EXPECT_TRUE(sent().empty());
}

TEST_F(BrowserServerTest, UnknownRoutesAndWrongMethodsAnswer404And405WithCors) {
    struct Case {
        verb method;
        const char* target;
        unsigned status;
        const char* allow;
    };
    // Routes match exactly: a trailing slash or other capitals give 404, while a known path with
    // another method gives 405 and lists its methods in Allow.
    const Case cases[] = {
        {verb::get, "/", 404, nullptr},           {verb::get, "/nothing", 404, nullptr},
        {verb::post, "/health/", 404, nullptr},   {verb::post, "/Download", 404, nullptr},
        {verb::get, "/download", 405, "POST"},    {verb::put, "/prompt-download", 405, "POST"},
        {verb::post, "/health", 405, "GET,HEAD"}, {verb::delete_, "/health", 405, "GET,HEAD"},
    };
    for (const Case& c : cases) {
        // Every case carries a JSON Content-Type and an empty body, so the status must come from
        // routing and not from the body checks.
        const auto response = fetch(test::make_request(c.method, c.target, {}, "application/json"));
        EXPECT_EQ(response.result_int(), c.status) << c.target;
        EXPECT_EQ(response.body(), "") << c.target;
        // Allow is only checked on 405 cases; the 404 cases leave it as null.
        if (c.allow != nullptr) {
            EXPECT_EQ(response[field::allow], c.allow) << c.target;
        }
        expect_cors(response);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(BrowserServerTest, HeadOfHealthIsTheHeaderOfGetWithoutItsBody) {
    const std::string health_body =
        R"({"ok":true,"message":"VaDM browser integration is running."})";
    // A raw connection is used so both requests can share one socket and the order of the bytes on
    // it is seen.
    LoopbackConnection connection(runtime_, port());
    // Both requests go out together: were a body sent after the HEAD answer, it would be
    // read as the start of the second answer.
    connection.write_raw(
        "HEAD /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // head=true tells the reader that this answer has no body whatever its Content-Length says.
    const auto head = connection.read_response(/*head=*/true);
    EXPECT_EQ(head.result_int(), 200u);
    // The HEAD answer announces the length of the GET body without sending it; the GET read next
    // must start right after this header.
    EXPECT_EQ(head[field::content_length], std::to_string(health_body.size()));
    expect_cors(head);
    const auto get = connection.read_response();
    EXPECT_EQ(get.result_int(), 200u);
    EXPECT_EQ(get.body(), health_body);
}

// Checks the body limit of two mebibytes (2097152 bytes) exactly at the edge, for both a declared
// length and chunked transfer.
TEST_F(BrowserServerTest, BodyOfTwoMebibytesIsReadAndOneByteMoreIs413) {
    // Padding inside the value keeps the body well-formed JSON of exactly the given length.
    const auto padded = [](std::size_t length) {
        std::string body = R"({"url":"http://127.0.0.1/big"})";
        // Spaces go just before the closing brace. The base body is 30 bytes, so padded(2097152)
        // inserts 2097122 spaces; length must not be below 30.
        body.insert(body.size() - 1, std::string(length - body.size(), ' '));
        return body;
    };
    // A body of exactly the limit is read and handled normally, sending one command.
    const auto at_limit = fetch(test::json_post("/download", padded(2097152)));
    EXPECT_EQ(at_limit.result_int(), 200u) << at_limit.body();
    EXPECT_EQ(sent().size(), 1u);

    const auto over = fetch(test::json_post("/download", padded(2097153)));
    EXPECT_EQ(over.result_int(), 413u);
    EXPECT_EQ(over.body(), "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(over[field::content_type], "text/plain; charset=utf-8");
    expect_cors(over);

    // Without a length announced, the limit holds while the chunks are read.
    auto chunked = test::json_post("/prompt-download", padded(2097153));
    // Chunked transfer drops the Content-Length, so the size cannot be refused from the header and
    // must be caught while reading.
    chunked.chunked(true);
    const auto over_chunked = fetch(std::move(chunked));
    EXPECT_EQ(over_chunked.result_int(), 413u);
    EXPECT_EQ(over_chunked.body(), "Failed to buffer the request body: length limit exceeded");
    // Neither oversized request may reach the manager, and the first drain already took the
    // at-limit command.
    EXPECT_TRUE(sent().empty());

    // Content-Type is judged first, as the extraction does.
    const auto untyped = fetch(test::make_request(verb::post, "/download", padded(2097153)));
    EXPECT_EQ(untyped.result_int(), 415u);
    // The endpoint still answers after refusing oversized bodies.
    EXPECT_EQ(fetch(test::make_request(verb::get, "/health")).result_int(), 200u);
}

TEST_F(BrowserServerTest, ManagerGoneAnswers500WhileHealthStillAnswers) {
    // Dropping the receiver closes the channel, so every send from the endpoint fails from here
    // on.
    receiver_.reset();
    const std::string failed =
        R"({"ok":false,"message":"Failed to send command to VaDM: channel closed"})";
    for (const char* target : {"/download", "/prompt-download"}) {
        // Both command routes turn the failed send into a JSON 500 that carries the channel's
        // error text.
        const auto response = fetch(test::json_post(target, valid_body));
        EXPECT_EQ(response.result_int(), 500u) << target;
        EXPECT_EQ(response.body(), failed) << target;
        EXPECT_EQ(response[field::content_type], "application/json");
        expect_cors(response);
    }
    // The empty-URL test comes before the send.
    EXPECT_EQ(fetch(test::json_post("/download", R"({"url":" "})")).result_int(), 400u);
    EXPECT_EQ(fetch(test::make_request(verb::get, "/health")).result_int(), 200u);
}

// A second endpoint asked to bind the port the fixture already holds must fail, report it and
// stop, leaving the first in service.
TEST_F(BrowserServerTest, SecondServerOnTheSamePortWritesTheBindFailureAndEnds) {
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    // The extra arguments ask for the fixture's own port instead of a free one.
    test::TestEndpoint second(runtime_, std::move(sender), 10s, port());
    EXPECT_FALSE(second.port().has_value());
    // ended_within waits up to five seconds for the failed endpoint to finish.
    EXPECT_TRUE(second.ended_within(5000ms));
    EXPECT_EQ(second.lines().errors(), "Could not start browser integration server on 127.0.0.1:" +
                                           std::to_string(port()) + ": Address already in use\n");
    EXPECT_EQ(second.lines().output(), "");
    // The first one is untouched.
    EXPECT_EQ(fetch(test::make_request(verb::get, "/health")).result_int(), 200u);
}

// One connection carries answers of every kind, and none of them, 4xx included, closes it.
TEST_F(BrowserServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    LoopbackConnection connection(runtime_, port());
    EXPECT_EQ(connection.exchange(test::make_request(verb::get, "/health")).result_int(), 200u);
    EXPECT_EQ(connection.exchange(test::json_post("/download", R"({"url":"http://127.0.0.1/1"})"))
                  .result_int(),
              200u);
    EXPECT_EQ(connection.exchange(test::json_post("/download", R"({"url":""})")).result_int(),
              400u);
    EXPECT_EQ(connection.exchange(test::json_post("/download", R"({"url":1})")).result_int(), 422u);
    EXPECT_EQ(connection.exchange(test::json_post("/download", "{")).result_int(), 400u);
    EXPECT_EQ(connection.exchange(test::make_request(verb::options, "/download")).result_int(),
              200u);
    EXPECT_EQ(connection.exchange(test::make_request(verb::get, "/none")).result_int(), 404u);
    const auto last =
        connection.exchange(test::json_post("/prompt-download", R"({"url":"http://127.0.0.1/2"})"));
    EXPECT_EQ(last.result_int(), 200u);
    // The last answer still offers keep-alive after the earlier 400 and 422 answers on the same
    // connection.
    EXPECT_TRUE(last.keep_alive());

    auto commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    // Only the two accepted requests produced commands, in the order they were sent.
    EXPECT_EQ(std::get<command::StartDownload>(commands[0]).url, "http://127.0.0.1/1");
    EXPECT_EQ(std::get<command::PromptDownload>(commands[1]).url, "http://127.0.0.1/2");
}

// All three requests go out in one write, so the server must split them itself and answer each in
// turn.
TEST_F(BrowserServerTest, PipelinedRequestsAreAnsweredInOrder) {
    LoopbackConnection connection(runtime_, port());
    std::string requests;
    for (int i = 0; i < 3; ++i) {
        // Each url ends in its index, so the commands can be matched to the order they were sent
        // in.
        const std::string body = R"({"url":"http://127.0.0.1/p)" + std::to_string(i) + "\"}";
        requests +=
            "POST /download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
            "\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    connection.write_raw(requests);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(connection.read_response().result_int(), 200u);
    }
    auto commands = sent();
    // The commands keep the order of the pipelined requests.
    ASSERT_EQ(commands.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::get<command::StartDownload>(commands[i]).url,
                  "http://127.0.0.1/p" + std::to_string(i));
    }
}

TEST_F(BrowserServerTest, ClosesWhenTheClientAsksOrSpeaksHttp10) {
    {
        LoopbackConnection connection(runtime_, port());
        auto request = test::make_request(verb::get, "/health");
        // Asks for Connection: close; the answer must say the same and the server must then close
        // the socket.
        request.keep_alive(false);
        const auto response = connection.exchange(std::move(request));
        EXPECT_EQ(response.result_int(), 200u);
        EXPECT_FALSE(response.keep_alive());
        EXPECT_TRUE(connection.closed_by_server(5000ms));
    }
    {
        LoopbackConnection connection(runtime_, port());
        // An HTTP/1.0 request without a Host header or keep-alive, which the server treats as the
        // last on its connection.
        connection.write_raw("GET /health HTTP/1.0\r\n\r\n");
        const auto response = connection.read_response();
        EXPECT_EQ(response.result_int(), 200u);
        // A version of 10 means the reply itself is HTTP/1.0.
        EXPECT_EQ(response.version(), 10u);
        EXPECT_TRUE(connection.closed_by_server(5000ms));
    }
}

TEST_F(BrowserServerTest, ManyConcurrentConnectionsAreAllServed) {
    // Forty connections are held open together.
    constexpr int count = 40;
    std::vector<std::unique_ptr<LoopbackConnection>> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(std::make_unique<LoopbackConnection>(runtime_, port()));
    }
    // Every request is out before any answer is read, and the answers are read newest
    // first: a server that served one connection at a time would keep the first one and
    // never answer the last.
    for (int i = 0; i < count; ++i) {
        const std::string body = R"({"url":"http://127.0.0.1/c)" + std::to_string(i) + "\"}";
        connections[i]->write_raw(
            "POST /download HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    for (int i = count - 1; i >= 0; --i) {
        EXPECT_EQ(connections[i]->read_response().result_int(), 200u) << i;
    }
    // A set, since the order of commands across concurrent connections is not fixed; forty
    // distinct urls means none was lost or doubled.
    std::set<std::string> urls;
    for (auto& command : sent()) {
        urls.insert(std::get<command::StartDownload>(command).url);
    }
    EXPECT_EQ(urls.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(urls.contains("http://127.0.0.1/c0"));
    EXPECT_TRUE(urls.contains("http://127.0.0.1/c39"));
}

// The request head asks for 100-continue and the body is held back until the interim answer
// arrives.
TEST_F(BrowserServerTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
    LoopbackConnection connection(runtime_, port());
    connection.write_raw(
        "POST /download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(valid_body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
    // The interim 100 is read as an answer of its own; only then is the body written.
    EXPECT_EQ(connection.read_response().result_int(), 100u);
    connection.write_raw(valid_body);
    EXPECT_EQ(connection.read_response().result_int(), 200u);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(BrowserServerTest, MalformedRequestsNeverStopTheServer) {
    struct Case {
        const char* name;
        std::string bytes;
        unsigned status;
        std::string body_start;
    };
    // Each case is a request the parser must refuse, answering with a status and closing. An empty
    // body_start matches any body, so only BadChunk checks its text.
    const std::vector<Case> cases = {
        {"NotHttp", "GARBAGE\r\n\r\n", 400, ""},
        {"BadVersion", "GET /health HTTP/9.9\r\n\r\n", 400, ""},
        {"HugeHeader",
         "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'a') +
             "\r\n\r\n",
         431, ""},
        {"BadContentLength",
         "POST /download HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: x\r\n\r\n",
         400, ""},
        {"BadChunk",
         "POST /download HTTP/1.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
         400, "Failed to buffer the request body: "},
    };
    // A new connection for each case, since each one ends with the server closing it.
    for (const Case& c : cases) {
        LoopbackConnection connection(runtime_, port());
        connection.write_raw(c.bytes);
        const auto response = connection.read_response();
        EXPECT_EQ(response.result_int(), c.status) << c.name;
        EXPECT_EQ(response.body().rfind(c.body_start, 0), 0u) << c.name << ": " << response.body();
        EXPECT_TRUE(connection.closed_by_server(5000ms)) << c.name;
    }
    // A client that goes away in the middle of its body.
    {
        LoopbackConnection connection(runtime_, port());
        connection.write_raw(
            "POST /download HTTP/1.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 100\r\n\r\n{\"url\":");
    }
    // No malformed or broken-off request reached the manager.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(fetch(test::make_request(verb::get, "/health")).result_int(), 200u);
    // None of these cases was written to the error stream.
    EXPECT_EQ(endpoint_->lines().errors(), "");
}

// Connections that never finish a request must not hold up another client, and must be closed by
// the three-second time-out.
TEST(BrowserServerTimeout, SilentClientsAreDroppedWhileAnotherIsServed) {
    rt::Runtime runtime(3);
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    test::TestEndpoint endpoint(runtime, std::move(sender), 3s);
    const unsigned short port = endpoint.port().value();

    LoopbackConnection silent(runtime, port);
    LoopbackConnection half_header(runtime, port);
    // Stops in the middle of a header value, so the request head never ends.
    half_header.write_raw("POST /download HTTP/1.1\r\nContent-Type: application/js");
    LoopbackConnection half_body(runtime, port);
    // Announces 50 body bytes but sends only 7.
    half_body.write_raw(
        "POST /download HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n"
        "{\"url\":");

    // Served while the three still hold their connections: a server that waited for them to
    // time out first would answer only after they were closed.
    const auto response = test::fetch(
        runtime, port, test::json_post("/download", R"({"url":"http://127.0.0.1/served"})"));
    EXPECT_EQ(response.result_int(), 200u);
    // quiet_now holds while no data and no close have arrived on the connection yet.
    EXPECT_TRUE(silent.quiet_now());
    EXPECT_TRUE(half_header.quiet_now());
    EXPECT_TRUE(half_body.quiet_now());

    // Then the time-out closes each of them, without an answer.
    EXPECT_TRUE(silent.closed_by_server(10000ms));
    EXPECT_TRUE(half_header.closed_by_server(10000ms));
    EXPECT_TRUE(half_body.closed_by_server(10000ms));

    auto first = receiver.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<command::StartDownload>(*first).url, "http://127.0.0.1/served");
    // Only the served request produced a command; the three broken ones sent nothing.
    EXPECT_FALSE(receiver.try_recv().has_value());
    EXPECT_EQ(test::fetch(runtime, port, test::make_request(verb::get, "/health")).result_int(),
              200u);
}

// A POST "/download" of the body, as one piece of text.
std::string raw_post(const std::string& body) {
    return "POST /download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the bytes in `pieces` pieces with a pause after each; false once the server has
// closed the connection.
bool trickle(LoopbackConnection& connection, std::string_view bytes, std::size_t pieces,
             std::chrono::milliseconds pause) {
    // Piece size rounded up: 95 bytes in 10 pieces gives 10-byte pieces, the last 5 bytes long.
    // pieces must not be zero.
    const std::size_t piece = (bytes.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        try {
            connection.write_raw(bytes.substr(at, piece));
        } catch (const boost::system::system_error&) {
            return false;
        }
        // The pause follows every piece, the last one included.
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// The idle time-out is 3 s but the whole request must arrive within a 1 s deadline counted from
// its first byte.
TEST(BrowserServerTimeout, ARequestMustArriveWholeWithinTheDeadlineFromItsFirstByte) {
    rt::Runtime runtime(3);
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    auto options = test::loopback_options(3s);
    options.request_deadline = 1s;
    test::TestEndpoint endpoint(runtime, std::move(sender), std::move(options));
    const unsigned short port = endpoint.port().value();
    const std::string request = raw_post(R"({"url":"http://127.0.0.1/trickled"})");

    // Every piece comes well within the time-out, but head and body take twice the deadline.
    LoopbackConnection trickling(runtime, port);
    // The index just past the blank line that ends the head, so head and body are trickled apart.
    const std::size_t head = request.find("\r\n\r\n") + 4;
    // Ten pieces 100 ms apart take about a second each for head and body; no gap comes near the 3
    // s time-out, but the total passes the 1 s deadline. The body is only tried if the head went
    // through.
    if (trickle(trickling, std::string_view(request).substr(0, head), 10, 100ms)) {
        (void)trickle(trickling, std::string_view(request).substr(head), 10, 100ms);
    }
    EXPECT_TRUE(trickling.closed_by_server(5000ms));
    // The trickled request was dropped before it reached the manager.
    EXPECT_FALSE(receiver.try_recv().has_value());

    // The deadline counts from the first byte: waiting longer than it before a request that
    // then arrives at once costs nothing.
    LoopbackConnection waiting(runtime, port);
    // Longer than the 1 s deadline but shorter than the 3 s time-out: an idle wait before the
    // first byte counts only against the time-out.
    std::this_thread::sleep_for(1500ms);
    waiting.write_raw(request);
    EXPECT_EQ(waiting.read_response().result_int(), 200u);
    EXPECT_EQ(std::get<command::StartDownload>(*receiver.try_recv()).url,
              "http://127.0.0.1/trickled");
}

// A connection that has sent a request's header and part of its body.
constexpr std::size_t slow_request_length = 50;
// Sends the head and the first 7 of the 50 announced body bytes, leaving the request open.
void start_slow_request(LoopbackConnection& connection) {
    connection.write_raw(
        "POST /download HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n"
        "{\"url\":");
}

// The real endpoint with limits of its own, on a runtime of its own.
struct LimitedEndpoint {
    // Builds the endpoint with the given time-out and limits, keeping the receiver so its commands
    // can be drained.
    LimitedEndpoint(rt::Clock::duration request_timeout, ConnectionLimits limits) {
        auto [sender, commands] = rt::make_channel<ManagerCommand>();
        receiver.emplace(std::move(commands));
        endpoint.emplace(runtime, std::move(sender), request_timeout, 0, limits);
        port = endpoint->port().value();
    }

    // Declared first so the runtime outlives the receiver and endpoint that use it.
    rt::Runtime runtime{3};
    std::optional<CommandReceiver> receiver;
    std::optional<test::TestEndpoint> endpoint;
    unsigned short port = 0;
};

// With the endpoint at its cap of three, a new connection makes room by closing the one that has
// been silent longest, whether idle or mid-request.
TEST(BrowserServerConnections, BeyondTheCapTheConnectionSilentLongestIsClosed) {
    // No early close of quiet connections here: only the cap makes room.
    LimitedEndpoint server(10s, {3, 3, 60s});
    rt::Runtime& runtime = server.runtime;
    const unsigned short port = server.port;
    const auto health = [&] {
        return test::fetch(runtime, port, test::make_request(verb::get, "/health"));
    };

    // Connected first and never sends, so it is the silent-longest when the health fetch makes a
    // fourth connection.
    LoopbackConnection oldest(runtime, port);
    // The pause keeps oldest clearly ahead of the other two in silence.
    std::this_thread::sleep_for(20ms);
    LoopbackConnection younger(runtime, port);
    LoopbackConnection sending(runtime, port);
    start_slow_request(sending);
    std::this_thread::sleep_for(50ms);

    // The health fetch is the fourth connection and is served; room was made by closing oldest.
    EXPECT_EQ(health().result_int(), 200u);
    EXPECT_TRUE(oldest.closed_by_server(5000ms));
    EXPECT_TRUE(younger.quiet_now());
    EXPECT_TRUE(sending.quiet_now());

    // A kept-alive connection idle since its answer counts from that answer on, and a sender
    // from the last piece of its request: the idle one that came before both goes first.
    LoopbackConnection kept(runtime, port);
    EXPECT_EQ(kept.exchange(test::make_request(verb::get, "/health")).result_int(), 200u);
    // Extends the slow request so its silence now counts from this piece, later than younger's
    // connect.
    sending.write_raw("\"http://127.0.0.1/sent-in-pieces\"");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(health().result_int(), 200u);
    EXPECT_TRUE(younger.closed_by_server(5000ms));
    EXPECT_TRUE(kept.quiet_now());
    EXPECT_TRUE(sending.quiet_now());

    // The sender that went on keeps its place and is answered when its request is whole.
    const std::size_t sent_so_far =
        std::string_view(R"({"url":"http://127.0.0.1/sent-in-pieces")").size();
    sending.write_raw("}" + std::string(slow_request_length - sent_so_far - 1, ' '));
    // Its request now whole, the sender that survived two evictions is answered and sends its
    // command.
    EXPECT_EQ(sending.read_response().result_int(), 200u);
    EXPECT_EQ(std::get<command::StartDownload>(*server.receiver->try_recv()).url,
              "http://127.0.0.1/sent-in-pieces");
}

// When every place holds a connection still sending, a new request takes the place of the sender
// silent longest.
TEST(BrowserServerConnections, AtTheCapAHandOverTakesThePlaceOfTheSenderSilentLongest) {
    LimitedEndpoint server(10s, {3, 3, 60s});
    rt::Runtime& runtime = server.runtime;
    const unsigned short port = server.port;
    const auto hand_over = [&](const std::string& url) {
        return test::fetch(runtime, port,
                           test::json_post("/download", R"({"url":")" + url + "\"}"));
    };

    // Every place is held by a connection still sending its request.
    LoopbackConnection first(runtime, port);
    start_slow_request(first);
    std::this_thread::sleep_for(50ms);
    LoopbackConnection second(runtime, port);
    start_slow_request(second);
    std::this_thread::sleep_for(50ms);
    LoopbackConnection third(runtime, port);
    start_slow_request(third);
    std::this_thread::sleep_for(50ms);

    // The hand-over is the fourth connection; first, the earliest to go quiet, is closed to make
    // room.
    EXPECT_EQ(hand_over("http://127.0.0.1/first-hand-over").result_int(), 200u);
    EXPECT_TRUE(first.closed_by_server(5000ms));
    EXPECT_TRUE(second.quiet_now());
    EXPECT_TRUE(third.quiet_now());
    // The hand-over's own connection holds a place until the endpoint has seen it close; a
    // connection made before that would push out one of the senders.
    std::this_thread::sleep_for(200ms);

    // A sender that goes on sending outlasts one that has gone quiet.
    LoopbackConnection fourth(runtime, port);
    start_slow_request(fourth);
    std::this_thread::sleep_for(50ms);
    // One more body byte makes second's silence count from now, leaving third the longest silent.
    second.write_raw(" ");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(hand_over("http://127.0.0.1/second-hand-over").result_int(), 200u);
    EXPECT_TRUE(third.closed_by_server(5000ms));
    EXPECT_TRUE(second.quiet_now());
    EXPECT_TRUE(fourth.quiet_now());

    std::vector<std::string> urls;
    while (auto command = server.receiver->try_recv()) {
        urls.push_back(std::get<command::StartDownload>(*command).url);
    }
    // Only the two hand-overs sent commands; the evicted and unfinished senders sent none.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1/first-hand-over",
                                              "http://127.0.0.1/second-hand-over"}));
}

// The endpoint's body reader as a test holds it: until released, nothing it is given runs.
class HeldBodyReader {
  public:
    // Posts a task that blocks on the promise; the pool has one thread, so everything posted after
    // it waits until release.
    HeldBodyReader() {
        boost::asio::post(pool_, [released = released_.get_future().share()] { released.wait(); });
    }
    // Releases before joining, or join would wait forever on the blocked task.
    ~HeldBodyReader() {
        release();
        pool_.join();
    }
    HeldBodyReader(const HeldBodyReader&) = delete;
    HeldBodyReader& operator=(const HeldBodyReader&) = delete;

    [[nodiscard]] rt::Executor executor() { return pool_.get_executor(); }
    // set_value may only be called once on a promise, so the flag lets both the test and the
    // destructor call release.
    void release() {
        if (!released_now_) {
            released_now_ = true;
            released_.set_value();
        }
    }

  private:
    boost::asio::thread_pool pool_{1};
    std::promise<void> released_;
    bool released_now_ = false;
};

// A valid request of about `size` bytes, long for a list of values that is skipped.
std::string long_request(const std::string& url, std::size_t size) {
    std::string body = R"({"url":")" + url + R"(","junk":[0)";
    // The 4 leaves room for one more ",0" and the closing "]}".
    while (body.size() + 4 < size) {
        body += ",0";
    }
    return body + "]}";
}

// A long body waits for the held reader while a short one on another connection is answered,
// showing the short body did not queue behind it.
TEST(BrowserServerBodies, AShortBodyIsNotQueuedBehindLongOnes) {
    HeldBodyReader reader;
    rt::Runtime runtime(3);
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    auto options = test::loopback_options();
    options.body_reader = reader.executor();
    test::TestEndpoint endpoint(runtime, std::move(sender), std::move(options));
    const unsigned short port = endpoint.port().value();

    LoopbackConnection long_one(runtime, port);
    // About one mebibyte, handed to the held body reader.
    long_one.write_raw(raw_post(long_request("http://127.0.0.1/long", 1024 * 1024)));
    // Lets the long request arrive before the short one is sent.
    std::this_thread::sleep_for(50ms);
    // Answered while the long body still waits for its reading.
    const auto short_answer = test::fetch(
        runtime, port, test::json_post("/download", R"({"url":"http://127.0.0.1/short"})"));
    EXPECT_EQ(short_answer.result_int(), 200u);
    EXPECT_TRUE(long_one.quiet_now());

    reader.release();
    EXPECT_EQ(long_one.read_response().result_int(), 200u);
    std::vector<std::string> urls;
    while (auto command = receiver.try_recv()) {
        urls.push_back(std::get<command::StartDownload>(*command).url);
    }
    // The short request's command comes first even though its request was sent second.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1/short", "http://127.0.0.1/long"}));
}

// With both places of the cap held by requests waiting for their answers, there is no idle
// connection to close, so the newcomer is refused.
TEST(BrowserServerConnections, WithEveryConnectionBeingAnsweredANewOneIsRefused) {
    HeldBodyReader reader;
    rt::Runtime runtime(3);
    auto [sender, receiver] = rt::make_channel<ManagerCommand>();
    auto options = test::loopback_options();
    options.body_reader = reader.executor();
    options.connection_limits = {2, 2, 60s};
    test::TestEndpoint endpoint(runtime, std::move(sender), std::move(options));
    const unsigned short port = endpoint.port().value();

    // Both requests have arrived whole; their answers wait for the held reader.
    LoopbackConnection first(runtime, port);
    first.write_raw(raw_post(long_request("http://127.0.0.1/first", 100 * 1024)));
    LoopbackConnection second(runtime, port);
    second.write_raw(raw_post(long_request("http://127.0.0.1/second", 100 * 1024)));
    // Lets both requests arrive whole before the third connects.
    std::this_thread::sleep_for(100ms);

    LoopbackConnection refused(runtime, port);
    refused.write_raw("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Closed without an answer, although its request was complete.
    EXPECT_TRUE(refused.closed_by_server(5000ms));

    reader.release();
    EXPECT_EQ(first.read_response().result_int(), 200u);
    EXPECT_EQ(second.read_response().result_int(), 200u);
}

// Once the endpoint is crowded, idle connections get a short 300 ms limit instead of the 30 s
// time-out.
TEST(BrowserServerConnections, NearTheCapIdleConnectionsTimeOutEarly) {
    LimitedEndpoint server(30s, {8, 2, 300ms});
    rt::Runtime& runtime = server.runtime;
    const unsigned short port = server.port;

    // The first waits while the endpoint is not crowded; the second makes it so and gets the
    // short limit at once.
    LoopbackConnection first(runtime, port);
    std::this_thread::sleep_for(50ms);
    // Per the limits in this test, this connection makes the endpoint crowded and is itself closed
    // at once.
    LoopbackConnection second(runtime, port);
    EXPECT_TRUE(second.closed_by_server(5000ms));
    EXPECT_TRUE(first.quiet_now());

    // The next connection while crowded closes the one idle beyond the short limit.
    LoopbackConnection third(runtime, port);
    LoopbackConnection fourth(runtime, port);
    // While crowded, the next connections close first, which by now has been idle beyond the short
    // limit.
    EXPECT_TRUE(first.closed_by_server(5000ms));
    EXPECT_EQ(fourth.exchange(test::make_request(verb::get, "/health")).result_int(), 200u);
}

// Open descriptors of this process.
std::size_t open_descriptors() {
    // Counts the entries of /proc/self/fd, so this only works where that Linux directory exists.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Lowers this process's descriptor limit for the test's length.
class DescriptorLimit {
  public:
    // The soft limit is clamped to the hard maximum, which setrlimit does not let it exceed.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Puts back the saved limits so later tests run with the process's original descriptors.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

TEST(BrowserServerConnections, ElevenHundredIdleConnectionsLeaveHealthAndDescriptorsAvailable) {
    // Lowers this process's limit to 1024 descriptors, fewer than the 1100 clients, so the test
    // only passes if the endpoint refuses or closes connections beyond its cap.
    const DescriptorLimit limit(1024);
    // Default-constructed limits are the program's own.
    LimitedEndpoint server(10s, ConnectionLimits{});  // the program's limits
    rt::Runtime& runtime = server.runtime;
    const unsigned short port = server.port;
    const std::size_t before = open_descriptors();

    // The idle clients live in a process of their own, with a limit of their own.
    const std::string holder =
        "import resource, socket, sys\n"
        "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))\n"
        "held = []\n"
        "for _ in range(1100):\n"
        "    s = socket.socket()\n"
        "    s.setblocking(False)\n"
        "    s.connect_ex(('127.0.0.1', " +
        std::to_string(port) +
        "))\n"
        "    held.append(s)\n"
        "print('held', flush=True)\n"
        "sys.stdin.read()\n";
    test::ChildProcess clients({"python3", "-c", holder});
    // Up to 20 s for the child to open all its sockets; the pause after lets the endpoint accept
    // and close what it will.
    ASSERT_EQ(clients.read_line(20000ms), "held");
    std::this_thread::sleep_for(500ms);

    const auto start = rt::Clock::now();
    const auto response = test::fetch(runtime, port, test::make_request(verb::get, "/health"));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(rt::Clock::now() - start);
    EXPECT_EQ(response.result_int(), 200u);
    // The health time is recorded in the test output rather than checked against a bound.
    RecordProperty("health_ms", static_cast<int>(took.count()));

    // The endpoint holds at most its cap; the rest is there for downloads' sockets and files.
    EXPECT_LE(open_descriptors(), before + ConnectionLimits{}.cap + 8);
    EXPECT_EQ(server.endpoint->lines().errors(), "");
}

TEST(BrowserServerOptionsDefaults, ProgramListensOnLoopbackPort47891) {
    const BrowserServerOptions options;
    EXPECT_EQ(options.endpoint.address().to_string(), "127.0.0.1");
    EXPECT_EQ(options.endpoint.port(), 47891);
    EXPECT_EQ(browser_server_endpoint(), options.endpoint);
    EXPECT_EQ(options.request_deadline, 10s);
}

}  // namespace
}  // namespace vadm
