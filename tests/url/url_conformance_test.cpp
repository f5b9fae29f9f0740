// Runs the shared web-platform URL cases (absolute ones and references with a base) and the
// IDNA cases against the parser.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

using nlohmann::json;

const char* const kTestDataDir = VADM_SOURCE_DIR "/../shared/testdata/";

std::optional<json> load_cases(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(kTestDataDir) / name;
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    return json::parse(in);
}

// Prints the input escaped, so that control characters in a failing case stay readable.
std::string quoted(const std::string& text) {
    return json(text).dump();
}

// Checks one case's expectations against what the parser gave; true when all of them hold.
bool matches_case(const json& item, const vadm::Result<vadm::url::Url>& url) {
    if (item.value("failure", false)) {
        EXPECT_FALSE(url.ok()) << "parsed as " << (url ? url->href() : "");
        return !url.ok();
    }
    if (!url) {
        ADD_FAILURE() << "rejected: " << url.error().report();
        return false;
    }
    const std::pair<const char*, std::string> getters[] = {
        {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
        {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
        {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
        {"hash", url->hash()},         {"origin", url->origin()},
    };
    bool all_match = true;
    for (const auto& [name, actual] : getters) {
        if (item.contains(name) && actual != item.at(name).get<std::string>()) {
            ADD_FAILURE() << name << " is " << quoted(actual) << ", expected "
                          << item.at(name).dump();
            all_match = false;
        }
    }
    return all_match;
}

TEST(UrlConformance, AbsoluteUrlsMatchTheSharedCases) {
    const std::optional<json> cases = load_cases("urltestdata.json");
    if (!cases) {
        GTEST_SKIP() << "urltestdata.json not found in " << kTestDataDir;
    }
    int total = 0;
    int passed = 0;
    for (const json& item : *cases) {
        if (!item.is_object() || !item.at("base").is_null()) {
            continue;
        }
        ++total;
        const std::string input = item.at("input").get<std::string>();
        SCOPED_TRACE("input " + quoted(input));
        passed += matches_case(item, vadm::url::parse(input)) ? 1 : 0;
    }
    std::cout << "urltestdata.json: " << passed << " of " << total
              << " cases without a base passed\n";
    EXPECT_GT(total, 0) << "no case without a base found";
}

TEST(UrlConformance, ReferencesResolveAgainstTheirBaseAsTheSharedCasesSay) {
    const std::optional<json> cases = load_cases("urltestdata.json");
    if (!cases) {
        GTEST_SKIP() << "urltestdata.json not found in " << kTestDataDir;
    }
    int total = 0;
    int passed = 0;
    for (const json& item : *cases) {
        if (!item.is_object() || item.at("base").is_null()) {
            continue;
        }
        ++total;
        const std::string input = item.at("input").get<std::string>();
        const std::string base_text = item.at("base").get<std::string>();
        SCOPED_TRACE("input " + quoted(input) + " against " + quoted(base_text));
        const vadm::Result<vadm::url::Url> base = vadm::url::parse(base_text);
        if (!base) {
            ADD_FAILURE() << "base rejected: " << base.error().report();
            continue;
        }
        passed += matches_case(item, vadm::url::parse(input, base.value())) ? 1 : 0;
    }
    std::cout << "urltestdata.json: " << passed << " of " << total << " cases with a base passed\n";
    EXPECT_GT(total, 0) << "no case with a base found";
}

TEST(UrlConformance, HostsMatchTheSharedIdnaCases) {
    const std::optional<json> cases = load_cases("toascii.json");
    if (!cases) {
        GTEST_SKIP() << "toascii.json not found in " << kTestDataDir;
    }
    int total = 0;
    int passed_as_url = 0;
    int direct_total = 0;
    int passed_direct = 0;
    for (const json& item : *cases) {
        if (!item.is_object()) {
            continue;
        }
        ++total;
        const std::string input = item.at("input").get<std::string>();
        const json& output = item.at("output");
        SCOPED_TRACE("input " + quoted(input));

        const vadm::Result<vadm::url::Url> url = vadm::url::parse("https://" + input + "/x");
        if (output.is_null()) {
            EXPECT_FALSE(url.ok()) << "host parsed as " << (url ? url->host() : "");
            passed_as_url += url.ok() ? 0 : 1;
        } else if (!url) {
            ADD_FAILURE() << "rejected: " << url.error().report();
        } else {
            const std::string expected = output.get<std::string>();
            EXPECT_EQ(url->host(), expected);
            EXPECT_EQ(url->hostname(), expected);
            EXPECT_EQ(url->pathname(), "/x");
            EXPECT_EQ(url->href(), "https://" + expected + "/x");
            passed_as_url +=
                (url->host() == expected && url->hostname() == expected &&
                 url->pathname() == "/x" && url->href() == "https://" + expected + "/x")
                    ? 1
                    : 0;
        }

        // Cases marked urlStandardOnly fail only through the host parser's own checks
        // (forbidden code points), not in the domain conversion itself.
        if (item.value("urlStandardOnly", false)) {
            continue;
        }
        ++direct_total;
        const vadm::Result<std::string> ascii = vadm::url::domain_to_ascii(input);
        if (output.is_null()) {
            EXPECT_FALSE(ascii.ok()) << "domain_to_ascii gave " << (ascii ? ascii.value() : "");
            passed_direct += ascii.ok() ? 0 : 1;
        } else if (!ascii) {
            ADD_FAILURE() << "domain_to_ascii rejected: " << ascii.error().report();
        } else {
            EXPECT_EQ(ascii.value(), output.get<std::string>()) << "domain_to_ascii";
            passed_direct += ascii.value() == output.get<std::string>() ? 1 : 0;
        }
    }
    std::cout << "toascii.json: " << passed_as_url << " of " << total
              << " cases passed as URL hosts, " << passed_direct << " of " << direct_total
              << " through domain_to_ascii\n";
    EXPECT_GT(total, 0) << "no case found";
}

}  // namespace
