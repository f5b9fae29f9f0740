#include "update_checker/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vadm::update_checker {
namespace {

Version parsed(const std::string& text) {
    auto version = parse_version(text);
    if (!version) {
        ADD_FAILURE() << "cannot parse \"" << text << "\": " << version.error().report();
        return {};
    }
    return version.value();
}

struct ValidCase {
    std::string text;
    Version expected;
};

class ValidVersionTest : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidVersionTest, ReadsEveryPart) {
    const auto& [text, expected] = GetParam();
    auto version = parse_version(text);
    ASSERT_TRUE(version.ok()) << version.error().report();
    EXPECT_EQ(version->major, expected.major);
    EXPECT_EQ(version->minor, expected.minor);
    EXPECT_EQ(version->patch, expected.patch);
    EXPECT_EQ(version->pre_release, expected.pre_release);
    EXPECT_EQ(version->build, expected.build);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ValidVersionTest,
    testing::Values(
        ValidCase{"0.1.0", {0, 1, 0, {}, {}}}, ValidCase{" v0.1.0 ", {0, 1, 0, {}, {}}},
        ValidCase{"vvv1.2.3", {1, 2, 3, {}, {}}}, ValidCase{"\t1.0.0\r\n", {1, 0, 0, {}, {}}},
        // No-break space, em space and ideographic space are white space too.
        ValidCase{"\u00A0\u20032.0.0\u3000", {2, 0, 0, {}, {}}},
        ValidCase{"10.20.30", {10, 20, 30, {}, {}}},
        ValidCase{"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        ValidCase{"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        ValidCase{"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        ValidCase{"1.0.0-0A.00a", {1, 0, 0, {"0A", "00a"}, {}}},
        ValidCase{"1.0.0-18446744073709551616", {1, 0, 0, {"18446744073709551616"}, {}}},
        ValidCase{"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
        ValidCase{"1.0.0+001.0", {1, 0, 0, {}, {"001", "0"}}},
        ValidCase{"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        ValidCase{"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
        ValidCase{"18446744073709551615.0.18446744073709551615",
                  {18446744073709551615ull, 0, 18446744073709551615ull, {}, {}}}));

class InvalidVersionTest : public testing::TestWithParam<std::string> {};

TEST_P(InvalidVersionTest, NamesTheTextAsGivenOverTheReason) {
    const std::string& text = GetParam();
    auto version = parse_version(text);
    ASSERT_FALSE(version.ok()) << "accepted \"" << text << "\"";
    EXPECT_EQ(version.error().message(), "Invalid version: " + text);
    ASSERT_EQ(version.error().chain().size(), 2u);
    EXPECT_FALSE(version.error().chain()[1].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Versions, InvalidVersionTest,
    testing::Values("", "   ", "v", "vv", "0.2", "1", "1.0", "0.01.0", "01.0.0", "0.1.00",
                    " v00.2.0", "1.0.0.0", "1.2.3.", ".1.2.3", "1..2.3", "1.0.0-", "1.0.0+",
                    "1.0.0-01", "1.0.0-alpha.01", "1.0.0-alpha..1", "1.0.0-alpha.",
                    "1.0.0+build..1", "1.0.0+build.", "1.0.0-+build", "1.0.0-alpha_beta",
                    "1.0.0+build+again", "V1.0.0", "v 1.0.0", "1.0.0 beta", "1. 0.0",
                    "18446744073709551616.0.0", "0.0.99999999999999999999", "-1.0.0", "+1.0.0",
                    "1.0.0-\u00E9", "a.b.c", "1.0.0\x01", "1.0.0\u00A0-rc"));

// Versions listed in rising order; every earlier one must rank below every later one.
struct RisingCase {
    std::string name;
    std::vector<std::string> rising;
};

class VersionRankingTest : public testing::TestWithParam<RisingCase> {};

TEST_P(VersionRankingTest, RanksEachBelowEveryLaterOne) {
    const auto& rising = GetParam().rising;
    for (std::size_t i = 0; i < rising.size(); ++i) {
        const Version lower = parsed(rising[i]);
        EXPECT_EQ(lower <=> parsed(rising[i]), std::strong_ordering::equal) << rising[i];
        for (std::size_t j = i + 1; j < rising.size(); ++j) {
            const Version higher = parsed(rising[j]);
            EXPECT_LT(lower, higher) << rising[i] << " against " << rising[j];
            EXPECT_GT(higher, lower) << rising[j] << " against " << rising[i];
            EXPECT_NE(lower, higher) << rising[i] << " against " << rising[j];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionRankingTest,
    testing::Values(
        RisingCase{"Numbers",
                   {"0.0.0", "0.0.9", "0.1.0", "0.9.9", "0.10.0", "1.0.0", "2.0.0", "2.1.0",
                    "2.1.1", "18446744073709551615.0.0"}},
        RisingCase{"PreRelease",
                   {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"}},
        RisingCase{"PreReleaseIdentifiers",
                   {"1.0.0-0", "1.0.0-2", "1.0.0-10", "1.0.0-18446744073709551615",
                    "1.0.0-18446744073709551616", "1.0.0--", "1.0.0-A", "1.0.0-Z", "1.0.0-a",
                    "1.0.0-ab", "1.0.0-b"}},
        RisingCase{"PreReleaseBeforeBuild",
                   {"0.1.0-rc.1+zzz", "0.1.0", "0.1.0+0", "0.1.0+build", "0.1.1-alpha"}},
        RisingCase{"BuildMetadata",
                   {"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2",
                    "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "1.0.0+a.1.0", "1.0.0+b"}},
        RisingCase{"BuildMetadataWithPreRelease",
                   {"1.0.0-alpha", "1.0.0-alpha+b", "1.0.0-alpha.1", "1.0.0-alpha.1+x"}}),
    [](const testing::TestParamInfo<RisingCase>& tested) { return tested.param.name; });

TEST(VersionRankingTest, TrimmingAndLeadingVsDoNotChangeTheRank) {
    EXPECT_EQ(parsed("  v0.1.0 ") <=> parsed("0.1.0"), std::strong_ordering::equal);
    EXPECT_EQ(parsed("vv1.0.0-rc.1+b.2"), parsed("1.0.0-rc.1+b.2"));
}

}  // namespace
}  // namespace vadm::update_checker
