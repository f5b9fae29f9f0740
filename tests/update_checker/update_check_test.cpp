/*
 * Exercises the update check end to end against a local HTTPS test server that signs with a test
 * CA and answers each named case from a JSON script. Each test registers a case, runs
 * run_update_check_at on the fixture's two-thread runtime through checked and block_on, then
 * compares update_status_text or the result's fields and inspects the requests the server
 * recorded. The fixture's member order matters: the temp folder exists before the CA is written
 * into it, the CA exists before the server that uses it, and the runtime is destroyed first. While
 * the fixture lives, no_proxy is set to 127.0.0.1.
 */
#include "update_checker/update_check.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "update_checker/update_server.hpp"
#include "update_checker/update_status.hpp"

namespace vadm::update_checker {
namespace {

using nlohmann::json;
using Outcome = std::optional<Result<UpdateCheckResult>>;

// Every failure text starts with "Could not check for updates:" and then gives the reason; these
// three reasons recur across many cases.
constexpr auto kContact = "Could not check for updates: Failed to contact update server";
constexpr auto kServerError = "Could not check for updates: Update server returned an error";
constexpr auto kParse = "Could not check for updates: Failed to parse update manifest";

// The check's result in a form the runtime can hand back to a plain thread.
rt::Task<Outcome> checked(std::string base_url, UpdateCheckOptions options) {
    auto check = run_update_check_at(std::move(base_url), std::move(options));
    co_return co_await std::move(check);
}

// The smallest manifest the parser accepts: the version under test plus a download URL.
std::string manifest(const std::string& latest) {
    return json{{"latest_version", latest}, {"download_url", "https://example.invalid/vadm.msi"}}
        .dump();
}

// Server script for one plain answer; other scripts add mode, repeat or headers.
json answer(int status, const std::string& body) {
    return {{"status", status}, {"body", body}};
}

class UpdateCheckTest : public testing::Test {
  protected:
    // Members are built in declaration order, not in list order: folder_, no_proxy_, ca_, server_,
    // then runtime_.
    UpdateCheckTest()
        : no_proxy_("no_proxy", "127.0.0.1"),
          ca_(test::make_test_ca(folder_.path())),
          server_(ca_, folder_ / "cases") {}

    // Options naming only the test CA's certificate; passing {} instead names no authority at all.
    UpdateCheckOptions trusting() const { return {ca_.ca_cert}; }

    Result<UpdateCheckResult> check(const std::string& base_url, UpdateCheckOptions options) {
        // Dereferences the optional that block_on returns, which assumes the task finished with a
        // value.
        return std::move(*runtime_.block_on(checked(base_url, std::move(options))));
    }

    Result<UpdateCheckResult> check_case(const std::string& name) {
        return check(server_.base_url(name), trusting());
    }

    test::TempDir folder_;
    test::ScopedEnv no_proxy_;
    test::TestCa ca_;
    test::UpdateServer server_;
    rt::Runtime runtime_{2};
};

struct ServerCase {
    std::string name;
    json script;
    std::string status_text;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateCheckAnswerTest : public UpdateCheckTest,
                              public testing::WithParamInterface<ServerCase> {};

TEST_P(UpdateCheckAnswerTest, GivesTheStatusText) {
    const auto& param = GetParam();
    server_.add_case(param.name, param.script);
    const auto outcome = check_case(param.name);
    EXPECT_EQ(update_status_text(outcome), param.status_text);
    // Every answer, including a dropped connection, reaches the server exactly once, so the check
    // neither retries nor sends a second request.
    ASSERT_EQ(server_.requests().size(), 1u);
}

// The current version is 0.1.0, so "v0.2.0 " ranks newer and is shown with its v and trailing
// space, "0.1.0-rc.1" ranks below 0.1.0 and "0.1.0+build.7" above it. The 400, 404, 500 and 599
// answers give the server error before the body is read. TooLarge sends 1024 spaces 1025 times,
// which is 1,049,600 bytes, 1024 more than 1 MiB.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateCheckAnswerTest,
    testing::Values(
        ServerCase{"Equal", answer(200, manifest("0.1.0")), "VaDM is up to date."},
        ServerCase{"EqualWithVAndSpaces", answer(200, manifest("  v0.1.0 ")),
                   "VaDM is up to date."},
        ServerCase{"Older", answer(200, manifest("0.0.9")), "VaDM is up to date."},
        ServerCase{"NewerKeepsItsText", answer(200, manifest("v0.2.0 ")),
                   "Update available: 0.1.0 \xE2\x86\x92 v0.2.0 "},
        ServerCase{"PreReleaseRanksLower", answer(200, manifest("0.1.0-rc.1")),
                   "VaDM is up to date."},
        ServerCase{"BuildMetadataRanksHigher", answer(200, manifest("0.1.0+build.7")),
                   "Update available: 0.1.0 \xE2\x86\x92 0.1.0+build.7"},
        ServerCase{"TwoParts", answer(200, manifest("0.2")),
                   "Could not check for updates: Invalid version: 0.2"},
        ServerCase{"LeadingZero", answer(200, manifest("0.02.0")),
                   "Could not check for updates: Invalid version: 0.02.0"},
        ServerCase{"InvalidKeepsItsText", answer(200, manifest(" v01.0.0")),
                   "Could not check for updates: Invalid version:  v01.0.0"},
        ServerCase{"ArrayForm",
                   answer(200, R"(["v1.0.0",null,"https://example.invalid/",null,true,["x"]])"),
                   "Update available: 0.1.0 \xE2\x86\x92 v1.0.0"},
        // The status decides before the body: a good manifest in an error answer is no use.
        ServerCase{"NotFound", answer(404, manifest("9.0.0")), kServerError},
        ServerCase{"InternalError", answer(500, manifest("9.0.0")), kServerError},
        ServerCase{"BadRequest", answer(400, ""), kServerError},
        ServerCase{"HighestErrorStatus", answer(599, ""), kServerError},
        // Any other status goes on to the body.
        ServerCase{"NoContent", answer(204, ""), kParse},
        ServerCase{"NonAuthoritative", answer(203, manifest("1.0.0")),
                   "Update available: 0.1.0 \xE2\x86\x92 1.0.0"},
        ServerCase{"RedirectStatusWithoutLocation", answer(302, manifest("0.1.0")),
                   "VaDM is up to date."},
        ServerCase{"MissingDownloadUrl", answer(200, R"({"latest_version":"9.0.0"})"), kParse},
        ServerCase{"RepeatedField",
                   answer(200, R"({"latest_version":"9.0.0","latest_version":"9.0.0",)"
                               R"("download_url":"u"})"),
                   kParse},
        ServerCase{"MandatoryAsText",
                   answer(200, R"({"latest_version":"9.0.0","download_url":"u",)"
                               R"("mandatory":"yes"})"),
                   kParse},
        ServerCase{"NotJson", answer(200, "<html>maintenance</html>"), kParse},
        ServerCase{"TooLarge",
                   json{{"status", 200}, {"body", std::string(1024, ' ')}, {"repeat", 1025}},
                   kParse},
        ServerCase{"BodyCutShort",
                   json{{"status", 200}, {"body", manifest("9.0.0")}, {"mode", "truncate"}},
                   kParse},
        ServerCase{"ClosedWithoutAnswer", json{{"mode", "drop"}}, kContact}),
    [](const testing::TestParamInfo<ServerCase>& tested) { return tested.param.name; });

TEST_F(UpdateCheckTest, SendsOneGetOfTheManifestWithItsUserAgent) {
    server_.add_case("shape", answer(200, manifest("0.1.0")));
    const auto outcome = check_case("shape");
    ASSERT_TRUE(outcome.ok()) << outcome.error().report();
    EXPECT_EQ(outcome->current_version, "0.1.0");
    EXPECT_EQ(outcome->latest_version, "0.1.0");
    EXPECT_FALSE(outcome->update_available);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    // The manifest path is the case's base URL plus /vadm/update.json.
    EXPECT_EQ(requests[0]["path"], "/shape/vadm/update.json");
    // The GET carries no body, and the loop below also rejects any Content-Length header.
    EXPECT_EQ(requests[0]["body_length"], 0);
    std::optional<std::string> user_agent;
    for (const auto& header : requests[0]["headers"]) {
        const std::string name = header[0];
        // Header names compare without regard to case, so both checks lower the name first.
        EXPECT_NE(ascii_lower(name), "content-length");
        if (ascii_lower(name) == "user-agent") {
            EXPECT_FALSE(user_agent.has_value()) << "two User-Agent headers";
            user_agent = header[1];
        }
    }
    EXPECT_EQ(user_agent, "VaDM/0.1.0");
}

TEST_F(UpdateCheckTest, KeepsTheManifestAndTheLatestVersionAsReceived) {
    server_.add_case("kept",
                     answer(200, R"({"latest_version":" v0.2.0","release_date":"2024-05-01",)"
                                 R"("download_url":"https://example.invalid/v.msi",)"
                                 R"("mandatory":false,"notes":["a","b"],"more":1})"));
    const auto outcome = check_case("kept");
    ASSERT_TRUE(outcome.ok()) << outcome.error().report();
    // The raw text " v0.2.0" is kept as received, yet it still ranks above 0.1.0.
    EXPECT_EQ(outcome->latest_version, " v0.2.0");
    EXPECT_TRUE(outcome->update_available);
    EXPECT_EQ(outcome->manifest.latest_version, " v0.2.0");
    EXPECT_EQ(outcome->manifest.release_date, "2024-05-01");
    EXPECT_EQ(outcome->manifest.download_url, "https://example.invalid/v.msi");
    // Absent optional fields read as nullopt, and an unknown field such as more does not make
    // parsing fail.
    EXPECT_EQ(outcome->manifest.release_notes_url, std::nullopt);
    EXPECT_EQ(outcome->manifest.mandatory, false);
    EXPECT_EQ(outcome->manifest.notes, (std::vector<std::string>{"a", "b"}));
}

TEST_F(UpdateCheckTest, FollowsRedirectsOverHttpsOnly) {
    server_.add_case("target", answer(200, manifest("0.3.0")));
    // moved redirects to target through a relative Location, downgrade points at the server's
    // plain port over http, and loop redirects to itself.
    server_.add_case(
        "moved", json{{"status", 302}, {"headers", {{"Location", "/target/vadm/update.json"}}}});
    server_.add_case(
        "downgrade",
        json{{"status", 301},
             {"headers", {{"Location", "http://127.0.0.1:{plain_port}/target/vadm/update.json"}}}});
    server_.add_case("loop",
                     json{{"status", 307}, {"headers", {{"Location", "/loop/vadm/update.json"}}}});

    const auto moved = check_case("moved");
    EXPECT_EQ(update_status_text(moved), "Update available: 0.1.0 \xE2\x86\x92 0.3.0")
        << (moved.ok() ? "" : moved.error().report());
    EXPECT_EQ(update_status_text(check_case("downgrade")), kContact);
    EXPECT_EQ(update_status_text(check_case("loop")), kContact);

    std::size_t target_requests = 0;
    std::size_t loop_requests = 0;
    for (const auto& request : server_.requests()) {
        target_requests += request["path"] == "/target/vadm/update.json" ? 1 : 0;
        loop_requests += request["path"] == "/loop/vadm/update.json" ? 1 : 0;
    }
    // Only the https redirect reached its target; the loop stopped after ten redirects.
    for (const auto& request : server_.requests()) {
        // The http downgrade never arrived: every recorded request came over https.
        EXPECT_EQ(request["scheme"], "https") << request.dump();
    }
    EXPECT_EQ(target_requests, 1u);
    // 11 is the first request plus ten redirects that were followed.
    EXPECT_EQ(loop_requests, 11u);
}

TEST_F(UpdateCheckTest, RefusesAServerTheSystemStoreDoesNotTrust) {
    server_.add_case("untrusted", answer(200, manifest("9.0.0")));
    // With no CA named, the test CA's certificate is not trusted, so the handshake fails before
    // any request is recorded.
    const auto outcome = check(server_.base_url("untrusted"), {});
    EXPECT_EQ(update_status_text(outcome), kContact);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheckTest, SpeaksNoPlainHttp) {
    server_.add_case("plain", answer(200, manifest("9.0.0")));
    // Nothing is recorded, so no request got through on the plain port.
    EXPECT_EQ(update_status_text(check(server_.plain_base_url("plain"), trusting())), kContact);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheckTest, FailsToContactAPortWithoutServer) {
    // A port that was free a moment ago and has nothing listening on it.
    int port = 0;
    {
        boost::asio::io_context io;
        // Binding port 0 lets the OS choose a free port; closing the acceptor at the end of the
        // block leaves that port with no listener.
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    const auto outcome = check("https://127.0.0.1:" + std::to_string(port), trusting());
    EXPECT_EQ(update_status_text(outcome), kContact);
    ASSERT_FALSE(outcome.ok());
    // The error holds the contact failure with at least one cause beneath it.
    EXPECT_GE(outcome.error().chain().size(), 2u);
}

TEST_F(UpdateCheckTest, FailsToBuildItsClientWithoutItsAuthority) {
    server_.add_case("equal", answer(200, manifest("0.1.0")));
    // A CA path that does not exist inside the temp folder.
    const auto outcome = check(server_.base_url("equal"), {folder_ / "missing-ca.pem"});
    EXPECT_EQ(update_status_text(outcome),
              "Could not check for updates: Failed to build update checker HTTP client");
    // Building the client fails before any connection is made, so nothing is recorded.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheckTest, GivesUpOnASilentServerAfterTwelveSeconds) {
    // Three servers that accept and stay silent: before the TLS handshake, after reading the
    // request, and in the middle of the body. They run at the same time.
    boost::asio::io_context io;
    // The constructor binds and listens, but nothing ever accepts or runs io, so connections
    // complete at TCP level and then get no TLS handshake.
    boost::asio::ip::tcp::acceptor mute(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string mute_url =
        "https://127.0.0.1:" + std::to_string(mute.local_endpoint().port());
    server_.add_case("silent", json{{"mode", "silent"}});
    server_.add_case("stalled",
                     json{{"status", 200}, {"body", manifest("9.0.0")}, {"mode", "stall_body"}});

    const auto started = std::chrono::steady_clock::now();
    // All three are spawned before any join, so the waits overlap and the total stays near one
    // twelve-second limit rather than three.
    auto before_handshake = rt::spawn(runtime_.executor(), checked(mute_url, trusting()));
    auto before_head =
        rt::spawn(runtime_.executor(), checked(server_.base_url("silent"), trusting()));
    auto during_body =
        rt::spawn(runtime_.executor(), checked(server_.base_url("stalled"), trusting()));
    // Each block_on waits for one task in turn, while the tasks not yet joined keep running.
    const Outcome mute_outcome = runtime_.block_on(before_handshake.join());
    const Outcome silent_outcome = runtime_.block_on(before_head.join());
    const Outcome stalled_outcome = runtime_.block_on(during_body.join());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(update_status_text(*mute_outcome), kContact);
    EXPECT_EQ(update_status_text(*silent_outcome), kContact);
    // The head had arrived: the failure is one of receiving the manifest.
    EXPECT_EQ(update_status_text(*stalled_outcome), kParse);
    // The limit is the whole exchange: none of them ended early, and none waited on.
    EXPECT_GE(elapsed, std::chrono::milliseconds(11'900));
    // 30 s is below the 36 s that three twelve-second waits in a row would take.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST(UpdateServerUrlTest, IsHttpsOnTheConfiguredHost) {
    EXPECT_EQ(update_server_base_url(), std::string("https://") + VADM_UPDATE_HOST);
}

}  // namespace
}  // namespace vadm::update_checker
