/*
 * Tests browser_file_name, trimmed_non_empty, merge_browser_headers and add_header_if_missing
 * against inputs as a browser may hand them over. The two parameterised suites take one case
 * struct per row. Each generated test is named after its case's name, through PrintTo in failure
 * listings and through the closing lambda of INSTANTIATE_TEST_SUITE_P for test names. Those names
 * must therefore be unique and use only letters, digits and underscores.
 */
#include "browser_integration/browser_headers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vadm {
namespace {

using Text = std::optional<std::string>;

// filename is the given name, or none when absent; expected is none where no usable file name is
// left.
struct FileNameCase {
    const char* name;
    Text filename;
    Text expected;

    // Test listings name the case rather than dumping its bytes.
    friend void PrintTo(const FileNameCase& c, std::ostream* out) { *out << c.name; }
};

class BrowserFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(BrowserFileName, KeepsOnlyAPlainLastComponent) {
    EXPECT_EQ(browser_file_name(GetParam().filename), GetParam().expected);
}

// The cases expect the last component after any '/' or '\', with a letter-and-colon drive prefix
// dropped: "C:\Users\me\file.iso" gives "file.iso", but "1:file" is kept. Control characters and
// DEL are removed before trimming, so a dot, a NUL and a dot become ".." and give none, as do
// empty input, "." and a name ending in a separator.
INSTANTIATE_TEST_SUITE_P(
    Names, BrowserFileName,
    ::testing::Values(
        FileNameCase{"Absent", std::nullopt, std::nullopt}, FileNameCase{"Empty", "", std::nullopt},
        FileNameCase{"OnlySpaces", "   ", std::nullopt},
        FileNameCase{"UnicodeWhiteSpaceOnly", "\xC2\xA0\xE3\x80\x80", std::nullopt},
        FileNameCase{"Plain", "report.pdf", "report.pdf"},
        FileNameCase{"TrimmedUnicodeSpaces", "\xC2\xA0 report.pdf\t", "report.pdf"},
        FileNameCase{"RelativeFolder", "dir/sub/report.pdf", "report.pdf"},
        FileNameCase{"AbsoluteFolder", "/etc/passwd", "passwd"},
        FileNameCase{"Backslashes", "..\\..\\boot.ini", "boot.ini"},
        FileNameCase{"AbsoluteWithDrive", "C:\\Users\\me\\file.iso", "file.iso"},
        FileNameCase{"DriveWithoutSeparator", "d:file.iso", "file.iso"},
        FileNameCase{"MixedSeparators", "a\\b/c\\d.txt", "d.txt"},
        FileNameCase{"EndsInSlash", "dir/", std::nullopt},
        FileNameCase{"EndsInBackslash", "dir\\", std::nullopt},
        FileNameCase{"TwoDots", "..", std::nullopt}, FileNameCase{"OneDot", ".", std::nullopt},
        FileNameCase{"FolderThenTwoDots", "dir/..", std::nullopt},
        FileNameCase{"OnlyADrive", "C:", std::nullopt},
        FileNameCase{"DriveThenTwoDots", "C:..", std::nullopt},
        FileNameCase{"DigitIsNoDrive", "1:file", "1:file"},
        FileNameCase{"ColonLaterIsKept", "file:name.txt", "file:name.txt"},
        FileNameCase{"ThreeDotsIsAName", "...", "..."},
        FileNameCase{"InnerSpacesKept", "dir/ my file.txt", " my file.txt"},
        FileNameCase{"NonAsciiName", "d/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        // Control characters never reach the file system: a U+0000 would cut the name there.
        FileNameCase{"NulAtTheEnd", std::string("thesis.docx\0", 12), "thesis.docx"},
        FileNameCase{"ControlsAndDelDropped",
                     "a\x01"
                     "b\tc\x1f\x7f.txt",
                     "abc.txt"},
        FileNameCase{"OnlyControls", std::string("\0\x1b\x7f", 3), std::nullopt},
        FileNameCase{"ControlsBetweenTwoDots", std::string(".\0.", 3), std::nullopt},
        FileNameCase{"ControlAfterTheLastSlash", "dir/\n", std::nullopt},
        FileNameCase{"SpacesLeftByControls", "\x01 report.pdf \x02", "report.pdf"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Absent or all-white-space input gives none; otherwise outer white space is trimmed and inner
// spaces stay.
TEST(TrimmedNonEmpty, TrimsOrGivesNone) {
    EXPECT_EQ(trimmed_non_empty(std::nullopt), std::nullopt);
    EXPECT_EQ(trimmed_non_empty(" \t\n"), std::nullopt);
    // The trailing three-byte UTF-8 sequence is expected to be trimmed like the ASCII spaces.
    EXPECT_EQ(trimmed_non_empty("  a b \xE2\x80\x83"), "a b");
}

// headers are the pairs the browser gives; referer, user_agent and cookie are the separate fields,
// and expected is the exact ordered result.
struct MergeCase {
    const char* name;
    std::vector<BrowserHeader> headers;
    Text referer;
    Text user_agent;
    Text cookie;
    RequestHeaders expected;

    // Test listings name the case rather than dumping its bytes.
    friend void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }
};

class MergeBrowserHeaders : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeBrowserHeaders, TrimsDropsAndAddsTheThreeFields) {
    const auto& c = GetParam();
    EXPECT_EQ(merge_browser_headers(c.headers, c.referer, c.user_agent, c.cookie), c.expected);
}

// Names and values are trimmed, pairs with a blank name or value are dropped, and case, order and
// repeats are kept. Then Referer, User-Agent and Cookie are appended in that order, each only when
// its field is non-blank and no kept header has that name in any ASCII case. A header dropped as
// blank does not block its field, and a name that differs by a non-ASCII letter blocks nothing.
INSTANTIATE_TEST_SUITE_P(
    Headers, MergeBrowserHeaders,
    ::testing::Values(
        MergeCase{"Nothing", {}, {}, {}, {}, {}},
        MergeCase{"TrimmedKeepingCaseOrderAndRepeats",
                  {{" X-Custom ", " One "}, {"accept", "*/*"}, {"X-Custom", "Two"}},
                  {},
                  {},
                  {},
                  {{"X-Custom", "One"}, {"accept", "*/*"}, {"X-Custom", "Two"}}},
        MergeCase{"BlankNameOrValueDropped",
                  {{"", "v"}, {"  ", "v"}, {"n", ""}, {"n", " \t "}, {"Kept", "yes"}},
                  {},
                  {},
                  {},
                  {{"Kept", "yes"}}},
        MergeCase{"ThreeFieldsFollowInOrder",
                  {{"Accept", "*/*"}},
                  " http://127.0.0.1/page ",
                  "Agent/1",
                  "a=b; c=d",
                  {{"Accept", "*/*"},
                   {"Referer", "http://127.0.0.1/page"},
                   {"User-Agent", "Agent/1"},
                   {"Cookie", "a=b; c=d"}}},
        MergeCase{"LowerCaseRefererHeaderWins",
                  {{"referer", "http://127.0.0.1/from-header"}},
                  "http://127.0.0.1/from-field",
                  {},
                  {},
                  {{"referer", "http://127.0.0.1/from-header"}}},
        MergeCase{"TrimmedNameCountsAsPresent",
                  {{" USER-AGENT ", "Browser/2"}},
                  {},
                  "Agent/1",
                  {},
                  {{"USER-AGENT", "Browser/2"}}},
        MergeCase{
            "DroppedHeaderDoesNotCount", {{"Cookie", "  "}}, {}, {}, "a=b", {{"Cookie", "a=b"}}},
        MergeCase{"BlankFieldsAddNothing", {}, "   ", "", "\xC2\xA0", {}},
        MergeCase{"NonAsciiNameIsNotFolded",
                  // "COOKİE" with a dotted capital I is no spelling of Cookie.
                  {{"COOK\xC4\xB0"
                    "E",
                    "x"}},
                  {},
                  {},
                  "a=b",
                  {{"COOK\xC4\xB0"
                    "E",
                    "x"},
                   {"Cookie", "a=b"}}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The calls run in order on one vector, so each call sees the pairs the earlier calls left.
TEST(AddHeaderIfMissing, AppendsOnlyANewNameWithAValue) {
    RequestHeaders pairs = {{"cOOkie", "old"}};
    // Skipped, because "cOOkie" already names Cookie in another case.
    add_header_if_missing(pairs, "Cookie", std::string("new"));
    // A null or blank value adds nothing.
    add_header_if_missing(pairs, "Referer", std::nullopt);
    add_header_if_missing(pairs, "Referer", std::string(" \t"));
    // Added with its value trimmed to "Agent/3".
    add_header_if_missing(pairs, "User-Agent", std::string("  Agent/3  "));
    // Skipped, because the call before added User-Agent.
    add_header_if_missing(pairs, "User-Agent", std::string("Agent/4"));
    const RequestHeaders expected = {{"cOOkie", "old"}, {"User-Agent", "Agent/3"}};
    EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace vadm
