// What a download's requests look like on the wire, through the manager's command channel
// with real jobs against the scriptable local test server: the request target as the URL
// standard serialises the download's URL, and which of the download's own headers reach which
// server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/manager_harness.hpp"
#include "support/test_server.hpp"

namespace vadm {
namespace {

using test::ManagerHarness;

class OutgoingRequests : public testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    static std::vector<test::LoggedRequest> requests_under(const std::string& prefix, int port) {
        std::vector<test::LoggedRequest> found;
        for (auto& request : server_->requests()) {
            if (request.port == port && request.path.starts_with(prefix)) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }

    // Runs a new download of `url` to its end; its record then.
    static std::optional<DownloadRecord> download(ManagerHarness& manager, const std::string& url,
                                                  std::optional<RequestHeaders> headers = {}) {
        manager.run(command::StartDownload{url, std::nullopt, std::nullopt, std::move(headers)});
        const auto records = manager.records();
        if (records.empty()) {
            ADD_FAILURE() << "no record for " << url;
            return std::nullopt;
        }
        const std::string id = records.front().id;
        EXPECT_TRUE(manager.wait_for(test::is_outcome(id)));
        return manager.record(id);
    }

    static std::unique_ptr<test::TestServer> server_;
};

std::unique_ptr<test::TestServer> OutgoingRequests::server_;

struct UrlCase {
    const char* label;
    const char* target;  // after "http://127.0.0.1:<port>", as pasted
    const char* name;    // the output file's name
    const char* path;    // the request target every request carries
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.label;
}

class RequestTargets : public OutgoingRequests, public testing::WithParamInterface<UrlCase> {};

// The record keeps the URL as given and the name comes from its path, still percent-encoded;
// what goes out is the serialised URL, on every request of the download.
TEST_P(RequestTargets, EveryRequestGoesToTheSerialisedUrl) {
    const UrlCase& c = GetParam();
    ManagerHarness manager;
    const std::string url = server_->url(c.target);
    const auto record = download(manager, url);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, url);
    EXPECT_EQ(record->output_file, (manager.download_dir() / c.name).string());
    ASSERT_EQ(status_name(record->status), "Completed") << record->error.value_or("");
    EXPECT_EQ(test::read_file(record->output_file), test::pattern_bytes(0, 5000));

    const std::string path = c.path;
    const auto requests = requests_under(path.substr(0, path.find('/', 1) + 1), server_->port());
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, path) << request.method;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTargets,
    testing::Values(
        UrlCase{"space", "/u-space/a b.bin?size=5000", "a%20b.bin", "/u-space/a%20b.bin?size=5000"},
        UrlCase{"backslash", "/u-bs\\bs.bin?size=5000", "bs.bin", "/u-bs/bs.bin?size=5000"},
        UrlCase{"tab", "/u-tab/t\tab.bin?si\tze=5000", "tab.bin", "/u-tab/tab.bin?size=5000"},
        UrlCase{"non_ascii", "/u-utf8/\u00fc\u20ac.bin?size=5000", "%C3%BC%E2%82%AC.bin",
                "/u-utf8/%C3%BC%E2%82%AC.bin?size=5000"},
        UrlCase{"query", "/u-query/q.bin?size=5000&note=a b&e=\u00e9&'x'<y>&r={a}|b\\c^`", "q.bin",
                "/u-query/q.bin?size=5000&note=a%20b&e=%C3%A9&%27x%27%3Cy%3E&r={a}|b\\c^`"},
        UrlCase{"fragment", "/u-frag/f.bin?size=5000#part two", "f.bin", "/u-frag/f.bin?size=5000"},
        UrlCase{"dot_segments", "/u-dots/x/../%2e/y/%2E%2e/d.bin?size=5000", "d.bin",
                "/u-dots/d.bin?size=5000"},
        UrlCase{"escapes_kept", "/u-esc/%7e%41 z.bin?size=5000", "%7e%41%20z.bin",
                "/u-esc/%7e%41%20z.bin?size=5000"}),
    [](const auto& tested) { return std::string(tested.param.label); });

// A browser's headers on a download whose every request is redirected to another origin:
// proxy credentials go nowhere, Cookie and Authorization only to the first origin, the rest
// to both.
TEST_F(OutgoingRequests, ProxyCredentialsGoNowhereAndSecretsStayWithTheFirstOrigin) {
    ManagerHarness manager;
    // The target as one query value: its "?" and "=" escaped.
    const std::string target = server_->other_url("/h-to/file.bin%3Fsize%3D5000");
    const RequestHeaders headers = {{"Proxy-Authorization", "Basic dXNlcjpwYXNz"},
                                    {"Cookie", "session=abc"},
                                    {"Authorization", "Bearer t"},
                                    {"X-Custom", "1"}};
    const auto record =
        download(manager, server_->url("/h-from/file.bin?redirect=" + target), headers);
    ASSERT_TRUE(record);
    EXPECT_EQ(status_name(record->status), "Completed") << record->error.value_or("");
    EXPECT_EQ(record->request_headers, headers);

    const auto first = requests_under("/h-from/", server_->port());
    const auto second = requests_under("/h-to/", server_->other_port());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    for (const auto& request : first) {
        EXPECT_FALSE(request.header("Proxy-Authorization")) << request.method;
        EXPECT_EQ(request.header("Cookie"), "session=abc") << request.method;
        EXPECT_EQ(request.header("Authorization"), "Bearer t") << request.method;
        EXPECT_EQ(request.header("X-Custom"), "1") << request.method;
    }
    for (const auto& request : second) {
        EXPECT_FALSE(request.header("Proxy-Authorization")) << request.method;
        EXPECT_FALSE(request.header("Cookie")) << request.method;
        EXPECT_FALSE(request.header("Authorization")) << request.method;
        EXPECT_EQ(request.header("X-Custom"), "1") << request.method;
    }
}

}  // namespace
}  // namespace vadm
