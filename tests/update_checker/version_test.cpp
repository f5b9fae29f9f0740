/*
 * Checks parse_version and the ordering of Version using valid texts with their parsed parts,
 * invalid texts with the shape of their error, and chains of versions that must rank strictly
 * rising. The cases show that parsing trims white space at both ends, including some Unicode
 * spaces, and drops a run of lowercase v before reading major.minor.patch, dot-separated
 * pre-release identifiers and build identifiers. Ordering ranks by numbers first, puts a
 * pre-release below its release, and also orders by build metadata, so versions that differ only
 * in build are unequal.
 */
#include "update_checker/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_names.hpp"

namespace vadm::update_checker {
namespace {

using test::CaseName;

// On unparsable text it records a failure and returns a default Version, so the ranking loops
// continue past a bad entry instead of stopping.
Version parsed(const std::string& text) {
    auto version = parse_version(text);
    if (!version) {
        ADD_FAILURE() << "cannot parse \"" << text << "\": " << version.error().report();
        return {};
    }
    return version.value();
}

struct ValidCase {
    const char* name;
    std::string text;
    Version expected;
};

void PrintTo(const ValidCase& c, std::ostream* os) {
    *os << c.name;
}

class ValidVersionTest : public testing::TestWithParam<ValidCase> {};

// Each part is compared on its own, so a failure names the exact part that differs.
TEST_P(ValidVersionTest, ReadsEveryPart) {
    const auto& [name, text, expected] = GetParam();
    auto version = parse_version(text);
    ASSERT_TRUE(version.ok()) << version.error().report();
    EXPECT_EQ(version->major, expected.major);
    EXPECT_EQ(version->minor, expected.minor);
    EXPECT_EQ(version->patch, expected.patch);
    EXPECT_EQ(version->pre_release, expected.pre_release);
    EXPECT_EQ(version->build, expected.build);
}

// HugeNumericPreRelease shows that a numeric identifier beyond the 64-bit range is still accepted
// and kept as text, while LargestNumbers puts major and patch at the 64-bit maximum.
INSTANTIATE_TEST_SUITE_P(
    Versions, ValidVersionTest,
    testing::Values(
        ValidCase{"Plain", "0.1.0", {0, 1, 0, {}, {}}},
        ValidCase{"VAndBlanks", " v0.1.0 ", {0, 1, 0, {}, {}}},
        ValidCase{"SeveralVs", "vvv1.2.3", {1, 2, 3, {}, {}}},
        ValidCase{"TabAndLineEnd", "\t1.0.0\r\n", {1, 0, 0, {}, {}}},
        // No-break space, em space and ideographic space are white space too.
        ValidCase{"UnicodeBlanks", "\u00A0\u20032.0.0\u3000", {2, 0, 0, {}, {}}},
        ValidCase{"TwoDigitNumbers", "10.20.30", {10, 20, 30, {}, {}}},
        ValidCase{"PreRelease", "1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        ValidCase{"NumericPreRelease", "1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        ValidCase{"HyphensInPreRelease", "1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        ValidCase{"LeadingZerosWithLetters", "1.0.0-0A.00a", {1, 0, 0, {"0A", "00a"}, {}}},
        ValidCase{"HugeNumericPreRelease",
                  "1.0.0-18446744073709551616",
                  {1, 0, 0, {"18446744073709551616"}, {}}},
        ValidCase{"Build", "1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
        ValidCase{"BuildWithLeadingZeros", "1.0.0+001.0", {1, 0, 0, {}, {"001", "0"}}},
        ValidCase{"PreReleaseAndBuild",
                  "1.0.0-beta+exp.sha.5114f85",
                  {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        ValidCase{"HyphensInBuild",
                  "1.0.0+21AF26D3----117B344092BD",
                  {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
        ValidCase{"LargestNumbers",
                  "18446744073709551615.0.18446744073709551615",
                  {18446744073709551615ull, 0, 18446744073709551615ull, {}, {}}}),
    CaseName{});

struct InvalidCase {
    const char* name;
    std::string text;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.name;
}

class InvalidVersionTest : public testing::TestWithParam<InvalidCase> {};

// The outer message repeats the input exactly, untrimmed, and the chain must hold exactly two
// sentences, the second being a non-empty reason.
TEST_P(InvalidVersionTest, NamesTheTextAsGivenOverTheReason) {
    const std::string& text = GetParam().text;
    auto version = parse_version(text);
    ASSERT_FALSE(version.ok()) << "accepted \"" << text << "\"";
    EXPECT_EQ(version.error().message(), "Invalid version: " + text);
    ASSERT_EQ(version.error().chain().size(), 2u);
    EXPECT_FALSE(version.error().chain()[1].empty());
}

// Leading zeros are refused in the three numbers and in numeric pre-release identifiers but
// accepted in build identifiers and in pre-release identifiers that contain letters. Blanks are
// trimmed only at the ends, so a no-break space before "-rc" counts as inside the text and is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Versions, InvalidVersionTest,
    testing::Values(
        InvalidCase{"Empty", ""}, InvalidCase{"OnlyBlanks", "   "}, InvalidCase{"OnlyV", "v"},
        InvalidCase{"OnlyVs", "vv"}, InvalidCase{"TwoParts 0.2", "0.2"},
        InvalidCase{"OnePart 1", "1"}, InvalidCase{"TwoParts 1.0", "1.0"},
        InvalidCase{"LeadingZeroMinor", "0.01.0"}, InvalidCase{"LeadingZeroMajor", "01.0.0"},
        InvalidCase{"LeadingZeroPatch", "0.1.00"}, InvalidCase{"LeadingZerosAfterV", " v00.2.0"},
        InvalidCase{"FourParts", "1.0.0.0"}, InvalidCase{"TrailingDot", "1.2.3."},
        InvalidCase{"LeadingDot", ".1.2.3"}, InvalidCase{"EmptyPart", "1..2.3"},
        InvalidCase{"EmptyPreRelease", "1.0.0-"}, InvalidCase{"EmptyBuild", "1.0.0+"},
        InvalidCase{"LeadingZeroPreRelease", "1.0.0-01"},
        InvalidCase{"LeadingZeroPreReleaseIdentifier", "1.0.0-alpha.01"},
        InvalidCase{"EmptyPreReleaseIdentifier", "1.0.0-alpha..1"},
        InvalidCase{"TrailingDotInPreRelease", "1.0.0-alpha."},
        InvalidCase{"EmptyBuildIdentifier", "1.0.0+build..1"},
        InvalidCase{"TrailingDotInBuild", "1.0.0+build."},
        InvalidCase{"EmptyPreReleaseBeforeBuild", "1.0.0-+build"},
        InvalidCase{"UnderscoreInPreRelease", "1.0.0-alpha_beta"},
        InvalidCase{"TwoBuilds", "1.0.0+build+again"}, InvalidCase{"CapitalV", "V1.0.0"},
        InvalidCase{"BlankAfterV", "v 1.0.0"}, InvalidCase{"BlankBeforePreRelease", "1.0.0 beta"},
        InvalidCase{"BlankInside", "1. 0.0"},
        InvalidCase{"MajorTooBig", "18446744073709551616.0.0"},
        InvalidCase{"PatchTooBig", "0.0.99999999999999999999"}, InvalidCase{"MinusSign", "-1.0.0"},
        InvalidCase{"PlusSign", "+1.0.0"}, InvalidCase{"NonAsciiPreRelease", "1.0.0-\u00E9"},
        InvalidCase{"Letters", "a.b.c"}, InvalidCase{"ControlCharacter", "1.0.0\x01"},
        InvalidCase{"NoBreakSpaceBeforePreRelease", "1.0.0\u00A0-rc"}),
    CaseName{});

// Versions listed in rising order; every earlier one must rank below every later one.
struct RisingCase {
    std::string name;
    std::vector<std::string> rising;
};

void PrintTo(const RisingCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionRankingTest : public testing::TestWithParam<RisingCase> {};

// Each entry must compare equal to itself, and every pair i < j is checked with <, > and != so
// that no operator can disagree with the others.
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

// Build metadata ranks numeric identifiers by value and then by length, so 1 < 01 < 001 < 2, and a
// longer list of identifiers ranks above its prefix. A numeric pre-release identifier past the
// 64-bit maximum still ranks as a larger number, yet below any identifier containing a non-digit
// such as "-".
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

// Trimming and leading v's are removed before comparison, so these pairs compare equal.
TEST(VersionRankingTest, TrimmingAndLeadingVsDoNotChangeTheRank) {
    EXPECT_EQ(parsed("  v0.1.0 ") <=> parsed("0.1.0"), std::strong_ordering::equal);
    EXPECT_EQ(parsed("vv1.0.0-rc.1+b.2"), parsed("1.0.0-rc.1+b.2"));
}

}  // namespace
}  // namespace vadm::update_checker
