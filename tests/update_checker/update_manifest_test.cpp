/*
 * Checks read_update_manifest against JSON bodies in four groups: a full object, the positional
 * array form, bodies that must yield only the two required texts, and a table of bodies it must
 * refuse. Each accepted result is compared whole against a manifest built by minimal, so any field
 * the expected side leaves unset must also come back unset. Each refusal is checked against every
 * sentence of the error chain joined together, because the expected piece may sit in an inner
 * cause rather than the outermost sentence. Both tables print only a case's name in test output.
 */
#include "update_checker/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/case_names.hpp"

namespace vadm::update_checker {
namespace {

// Builds the expected manifest with only the two required texts set. The download URL is the one
// every accepting body here carries, so tests vary only latest_version and the optional fields.
UpdateManifest minimal(std::string latest) {
    UpdateManifest manifest;
    manifest.latest_version = std::move(latest);
    manifest.download_url = "https://example.invalid/vadm.msi";
    return manifest;
}

TEST(UpdateManifestTest, ReadsEveryFieldOfAnObject) {
    // The padded version text must come back untouched, so the reader does no trimming of its own.
    auto manifest = read_update_manifest(R"({
        "latest_version": " v0.2.0 ",
        "release_date": "2024-05-01",
        "download_url": "https://example.invalid/vadm.msi",
        "release_notes_url": "https://example.invalid/notes",
        "mandatory": true,
        "notes": ["Faster segments", "Fewer bugs"]
    })");
    // The streamed error report is evaluated only when the assertion fails, so error() is reached
    // only on a refused body.
    ASSERT_TRUE(manifest.ok()) << manifest.error().report();
    UpdateManifest expected = minimal(" v0.2.0 ");
    expected.release_date = "2024-05-01";
    expected.release_notes_url = "https://example.invalid/notes";
    expected.mandatory = true;
    expected.notes = std::vector<std::string>{"Faster segments", "Fewer bugs"};
    EXPECT_EQ(manifest.value(), expected);
}

// Array positions are latest_version, release_date, download_url, release_notes_url, mandatory and
// notes. Here null leaves release_date as minimal has it, while the explicit false and the empty
// list are expected set, so the comparison tells a given value apart from an absent one.
TEST(UpdateManifestTest, ReadsAnArrayOfTheSixValuesInFieldOrder) {
    auto manifest = read_update_manifest(
        R"(["1.0.0", null, "https://example.invalid/vadm.msi", "n", false, []])");
    ASSERT_TRUE(manifest.ok()) << manifest.error().report();
    UpdateManifest expected = minimal("1.0.0");
    expected.release_notes_url = "n";
    expected.mandatory = false;
    expected.notes = std::vector<std::string>{};
    EXPECT_EQ(manifest.value(), expected);
}

// Bodies that are a manifest with only the two required texts set.
struct MinimalCase {
    const char* name;
    const char* body;
};

// Lets gtest label each case by its name field instead of dumping the struct's bytes.
void PrintTo(const MinimalCase& c, std::ostream* os) {
    *os << c.name;
}

class MinimalManifestTest : public testing::TestWithParam<MinimalCase> {};

// Each body must read to exactly minimal("1.0.0"), so absent, null and unknown keys must all leave
// every optional field unset.
TEST_P(MinimalManifestTest, LeavesTheOptionalFieldsEmpty) {
    auto manifest = read_update_manifest(GetParam().body);
    ASSERT_TRUE(manifest.ok()) << manifest.error().report();
    EXPECT_EQ(manifest.value(), minimal("1.0.0"));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MinimalManifestTest,
    testing::Values(
        MinimalCase{
            "OnlyTheRequired",
            R"({"latest_version":"1.0.0","download_url":"https://example.invalid/vadm.msi"})"},
        // JSON null is the same as an absent key for the optional fields.
        MinimalCase{"NullOptionals",
                    R"({"latest_version":"1.0.0","download_url":"https://example.invalid/vadm.msi",
            "release_date":null,"release_notes_url":null,"mandatory":null,"notes":null})"},
        // Other keys are skipped whatever they hold.
        MinimalCase{"OtherKeys",
                    R"({"channel":"stable","latest_version":"1.0.0","extra":{"a":1,"b":[2]},
            "download_url":"https://example.invalid/vadm.msi","build":7})"},
        MinimalCase{"ArrayWithNulls",
                    R"(["1.0.0",null,"https://example.invalid/vadm.msi",null,null,null])"},
        MinimalCase{
            "BlanksAroundAndKeysSwapped",
            " \n\t{\"download_url\":\"https://example.invalid/vadm.msi\",\"latest_version\":"
            "\"1.0.0\"}\r\n"}),
    test::CaseName{});

// The fields are std::string because many bodies are assembled at run time with object and kUrl.
struct UnreadableCase {
    std::string name;
    std::string body;
    // A piece that the reader's message must contain.
    std::string message;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableManifestTest : public testing::TestWithParam<UnreadableCase> {};

// A refusal passes only if the message piece appears somewhere in the joined chain.
TEST_P(UnreadableManifestTest, RefusesTheBody) {
    const auto& param = GetParam();
    auto manifest = read_update_manifest(param.body);
    // Printing the body on an unexpected success shows which input slipped through.
    ASSERT_FALSE(manifest.ok()) << "accepted " << param.body;
    // Each sentence ends with a newline, so a piece cannot match across two joined sentences
    // unless it contains a newline itself.
    std::string chain;
    for (const auto& sentence : manifest.error().chain()) {
        chain += sentence + "\n";
    }
    EXPECT_NE(chain.find(param.message), std::string::npos) << chain;
}

// The download URL member carries no trailing comma, so it must come last inside object or be
// followed by a comma written by hand, as RepeatedOptionalField does.
constexpr auto kUrl = R"("download_url":"https://example.invalid/vadm.msi")";

// Wraps the given members in braces without adding commas; callers supply the exact member text.
std::string object(const std::string& members) {
    return "{" + members + "}";
}

// The refusals cover missing or null required texts, wrong types per field, repeated keys at any
// depth including inside skipped values, arrays of the wrong length or element types, non-object
// top levels, and text that is not exactly one well-formed JSON document. For example, ShortArray
// has five elements, so the expected message names length 5 against the six fields.
INSTANTIATE_TEST_SUITE_P(
    Bodies, UnreadableManifestTest,
    testing::Values(
        UnreadableCase{"MissingDownloadUrl", R"({"latest_version":"1.0.0"})",
                       "missing field `download_url`"},
        UnreadableCase{"MissingLatestVersion", object(kUrl), "missing field `latest_version`"},
        UnreadableCase{"NullLatestVersion", object(R"("latest_version":null,)" + std::string(kUrl)),
                       "invalid type: null"},
        UnreadableCase{"NullDownloadUrl", R"({"latest_version":"1.0.0","download_url":null})",
                       "invalid type: null"},
        UnreadableCase{"NumericLatestVersion", object(R"("latest_version":1,)" + std::string(kUrl)),
                       "integer `1`"},
        UnreadableCase{"DownloadUrlList", R"({"latest_version":"1.0.0","download_url":["u"]})",
                       "sequence"},
        UnreadableCase{
            "NumericReleaseDate",
            object(R"("latest_version":"1.0.0","release_date":20240501,)" + std::string(kUrl)),
            "`release_date`"},
        UnreadableCase{
            "BooleanReleaseNotesUrl",
            object(R"("latest_version":"1.0.0","release_notes_url":true,)" + std::string(kUrl)),
            "`release_notes_url`"},
        UnreadableCase{
            "MandatoryAsText",
            object(R"("latest_version":"1.0.0","mandatory":"true",)" + std::string(kUrl)),
            "expected a boolean"},
        UnreadableCase{"MandatoryAsNumber",
                       object(R"("latest_version":"1.0.0","mandatory":1,)" + std::string(kUrl)),
                       "expected a boolean"},
        UnreadableCase{"NotesAsText",
                       object(R"("latest_version":"1.0.0","notes":"text",)" + std::string(kUrl)),
                       "`notes`"},
        UnreadableCase{"NoteNumber",
                       object(R"("latest_version":"1.0.0","notes":["a",1],)" + std::string(kUrl)),
                       "`notes`"},
        UnreadableCase{"NoteNull",
                       object(R"("latest_version":"1.0.0","notes":[null],)" + std::string(kUrl)),
                       "`notes`"},
        UnreadableCase{
            "RepeatedLatestVersion",
            object(R"("latest_version":"1.0.0","latest_version":"1.0.0",)" + std::string(kUrl)),
            "duplicate field `latest_version`"},
        UnreadableCase{"RepeatedOptionalField",
                       object(R"("latest_version":"1.0.0","mandatory":true,)" + std::string(kUrl) +
                              R"(,"mandatory":true)"),
                       "duplicate field `mandatory`"},
        // Which of two values counts would be a guess, for the skipped keys as well.
        UnreadableCase{
            "RepeatedUnknownKey",
            object(R"("channel":"a","latest_version":"1.0.0","channel":"b",)" + std::string(kUrl)),
            "duplicate field `channel`"},
        UnreadableCase{
            "RepeatedKeyInsideASkippedValue",
            object(R"("latest_version":"1.0.0","extra":{"a":1,"a":[2]},)" + std::string(kUrl)),
            "duplicate field `a`"},
        UnreadableCase{"ShortArray", R"(["1.0.0",null,"u",null,null])",
                       "invalid length 5, expected struct UpdateManifest with 6 elements"},
        UnreadableCase{"LongArray", R"(["1.0.0",null,"u",null,null,null,null])",
                       "invalid length 7, expected struct UpdateManifest with 6 elements"},
        UnreadableCase{"ArrayWithWrongType", R"(["1.0.0",null,"u",null,"yes",null])",
                       "expected a boolean"},
        UnreadableCase{"ArrayWithoutDownloadUrl", R"(["1.0.0",null,null,null,null,null])",
                       "invalid type: null"},
        UnreadableCase{"TopLevelText", R"("1.0.0")", "expected struct UpdateManifest"},
        UnreadableCase{"TopLevelNumber", "42", "expected struct UpdateManifest"},
        UnreadableCase{"TopLevelNull", "null", "expected struct UpdateManifest"},
        UnreadableCase{"Empty", "", "parse error"},
        UnreadableCase{"OnlyWhiteSpace", " \n", "parse error"},
        UnreadableCase{"Html", "<html>Not here</html>", "parse error"},
        UnreadableCase{"Truncated", R"({"latest_version":"1.0.0",)", "parse error"},
        UnreadableCase{"TrailingText",
                       object(R"("latest_version":"1.0.0",)" + std::string(kUrl)) + " x",
                       "parse error"},
        UnreadableCase{"TwoDocuments",
                       object(R"("latest_version":"1.0.0",)" + std::string(kUrl)) + "{}",
                       "parse error"},
        UnreadableCase{"BrokenUtf8",
                       object("\"latest_version\":\"1.0.0\xC3\",") + std::string(kUrl),
                       "parse error"}),
    [](const testing::TestParamInfo<UnreadableCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace vadm::update_checker
