#include "daemon/output_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/utf8.hpp"
#include "support/case_names.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    const char* label;
    const char* url;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class FileNameFromUrl : public testing::TestWithParam<NameCase> {};

TEST_P(FileNameFromUrl, TakesTheLastUsablePathSegment) {
    const auto name = file_name_from_url(GetParam().url);
    ASSERT_TRUE(name.ok()) << name.error().report();
    EXPECT_EQ(name.value(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameFromUrl,
    testing::Values(
        NameCase{"plain", "https://example.com/files/report.pdf", "report.pdf"},
        NameCase{"surrounding_blanks", "  https://example.com/files/report.pdf  ", "report.pdf"},
        NameCase{"folder_with_slash", "https://example.com/files/", "files"},
        NameCase{"empty_segments_skipped", "https://example.com/a/b//", "b"},
        NameCase{"root_only", "https://example.com/", "download.bin"},
        NameCase{"no_path", "https://example.com", "download.bin"},
        NameCase{"double_slash", "https://example.com//", "download.bin"},
        NameCase{"query_and_fragment_dropped", "https://example.com/dir/file.iso?x=1&y=/z#frag/x",
                 "file.iso"},
        NameCase{"query_only", "https://example.com/?only=query", "download.bin"},
        // Escapes stay as the parser leaves them; a space is escaped by it.
        NameCase{"escapes_kept", "https://example.com/a%20b.zip", "a%20b.zip"},
        NameCase{"space_escaped", "https://example.com/a b.zip", "a%20b.zip"},
        NameCase{"non_ascii_escaped", "https://example.com/caf\xc3\xa9.txt", "caf%C3%A9.txt"},
        // The path is normalised first.
        NameCase{"dot_dot_resolved", "https://example.com/x/../y.txt", "y.txt"},
        NameCase{"escaped_dot_dot_to_the_root", "https://example.com/x/%2e%2e/", "download.bin"},
        NameCase{"backslash_is_a_slash", "https://example.com/a\\b.txt", "b.txt"},
        NameCase{"case_kept", "https://EXAMPLE.com/Dir/File.TXT", "File.TXT"},
        NameCase{"address_and_port", "http://127.0.0.1:8080/get/setup.exe", "setup.exe"},
        // Opaque paths can hold dot segments that the parser does not remove; they
        // never become a name that leads out of the download folder.
        NameCase{"opaque_dot_dot", "foo:..", "download.bin"},
        NameCase{"opaque_dot", "foo:.", "download.bin"},
        NameCase{"mailto", "mailto:someone@example.com", "someone@example.com"},
        NameCase{"data", "data:text/plain,hello", "plain,hello"},
        // Control characters come out escaped, opaque paths included.
        NameCase{"control_characters_escaped",
                 "https://example.com/a\x01"
                 "b\x7f.txt",
                 "a%01b%7F.txt"},
        NameCase{"opaque_control_characters_escaped",
                 "foo:a\x02"
                 "b",
                 "a%02b"}),
    test::CaseName{});

TEST(FileNameFromUrlErrors, TextThatIsNoUrlIsInvalidOverTheParsersError) {
    for (const char* text :
         {"", "not a url", "example.com/file.zip", "https://", "http://exa mple/"}) {
        const auto name = file_name_from_url(text);
        ASSERT_FALSE(name.ok()) << text;
        EXPECT_EQ(name.error().message(), "Invalid URL") << text;
        EXPECT_GE(name.error().chain().size(), 2U) << text;
    }
}

// A folder to put names in, with a helper that creates empty files.
class OutputFolder : public testing::Test {
  protected:
    fs::path touch(const std::string& name) {
        const fs::path path = dir_ / name;
        test::write_file(path, "x");
        return path;
    }
    fs::path at(const std::string& name) const { return dir_ / name; }

    test::TempDir dir_;
};

struct NumberedCase {
    const char* label;
    const char* taken;
    const char* first_free;
};

void PrintTo(const NumberedCase& c, std::ostream* os) {
    *os << c.label;
}

class NumberedNames : public OutputFolder, public testing::WithParamInterface<NumberedCase> {};

TEST_P(NumberedNames, NumberGoesBeforeTheLastExtension) {
    touch(GetParam().taken);
    EXPECT_EQ(choose_output_path(at(GetParam().taken), {}), at(GetParam().first_free));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NumberedNames,
    testing::Values(NumberedCase{"one_extension", "report.pdf", "report (1).pdf"},
                    NumberedCase{"two_extensions", "archive.tar.gz", "archive.tar (1).gz"},
                    NumberedCase{"no_extension", "README", "README (1)"},
                    NumberedCase{"leading_dot", ".profile", ".profile (1)"},
                    NumberedCase{"trailing_dot", "name.", "name (1)"},
                    NumberedCase{"two_leading_dots", "..hidden", ". (1).hidden"},
                    NumberedCase{"space_in_the_name", "two words.txt", "two words (1).txt"},
                    NumberedCase{"ill_formed_stem", "bad\xff.txt", "download (1).txt"},
                    NumberedCase{"ill_formed_extension", "stem.\xfe", "stem (1)"}),
    test::CaseName{});

TEST_F(OutputFolder, CountsOnPastTakenNumbersAndMetadataOnlyCandidates) {
    touch("report.pdf");
    touch("report (1).pdf");
    // A candidate whose file is gone but whose resume metadata is there is taken as well.
    touch("report (2).pdf.vdm.json");
    EXPECT_EQ(choose_output_path(at("report.pdf"), {}), at("report (3).pdf"));
}

TEST_F(OutputFolder, AFolderAtThePathIsTakenToo) {
    fs::create_directory(at("data"));
    EXPECT_EQ(choose_output_path(at("data"), {}), at("data (1)"));
}

TEST_F(OutputFolder, AfterNineThousandNineHundredNinetyNineTheClockStandsInForTheNumber) {
    touch("r.bin");
    for (int n = 1; n <= 9998; ++n) {
        touch("r (" + std::to_string(n) + ").bin");
    }
    // 9999 is still free: the last number is tried.
    EXPECT_EQ(choose_output_path(at("r.bin"), {}), at("r (9999).bin"));

    touch("r (9999).bin");
    const std::uint64_t before = unix_millis();
    const fs::path result = choose_output_path(at("r.bin"), {});
    const std::uint64_t after = unix_millis();
    EXPECT_NE(result, at("r (10000).bin"));
    const std::string name = result.filename().string();
    ASSERT_EQ(result.parent_path(), dir_.path());
    ASSERT_TRUE(name.starts_with("r (") && name.ends_with(").bin")) << name;
    const std::uint64_t stamp = std::stoull(name.substr(3, name.size() - 8));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(RequestedOutputPath, GivenNamesAndNamesFromTheUrl) {
    struct Case {
        std::optional<std::string> output_name;
        const char* url;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"setup.exe", "https://example.com/other.bin", "/dl/VaDM/setup.exe"},
        {"  setup.exe \t", "https://example.com/other.bin", "/dl/VaDM/setup.exe"},
        {"/tmp/elsewhere/setup.exe", "https://example.com/other.bin", "/tmp/elsewhere/setup.exe"},
        {"sub/setup.exe", "https://example.com/other.bin", "sub/setup.exe"},
        // A Windows-style path is one name here; it lands in the download folder.
        {"C:\\tmp\\setup.exe", "https://example.com/other.bin", "/dl/VaDM/C:\\tmp\\setup.exe"},
        {std::nullopt, "https://example.com/files/other.bin", "/dl/VaDM/other.bin"},
        {"", "https://example.com/files/other.bin", "/dl/VaDM/other.bin"},
        {"   ", "https://example.com/files/", "/dl/VaDM/files"},
        // With a name the URL is not looked at.
        {"kept.bin", "no url at all", "/dl/VaDM/kept.bin"},
        // Control characters are dropped from a given name, from any sender; a U+0000 would
        // otherwise cut the name short where the file system takes it.
        {std::string("thesis.docx\0", 12), "https://example.com/other.bin", "/dl/VaDM/thesis.docx"},
        {"/tmp/else\x01where/set\tup.exe\x7f", "https://example.com/other.bin",
         "/tmp/elsewhere/setup.exe"},
        {"\x02 sub/setup.exe\n", "https://example.com/other.bin", "sub/setup.exe"},
        {std::string("\0\x1b", 2), "https://example.com/files/other.bin", "/dl/VaDM/other.bin"},
    };
    for (const auto& c : cases) {
        const auto path = requested_output_path("/dl/VaDM", c.url, c.output_name);
        ASSERT_TRUE(path.ok()) << c.url;
        EXPECT_EQ(path.value(), c.expected) << c.output_name.value_or("<none>");
    }
    // So is the download folder's: the file the checks look at is the file that is opened.
    EXPECT_EQ(
        requested_output_path(std::string("/dl/Va\0DM\t", 10), "https://e.com/a.bin", std::nullopt)
            .value(),
        "/dl/VaDM/a.bin");
    const auto invalid = requested_output_path("/dl/VaDM", "no url at all", "  ");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().message(), "Invalid URL");
}

// The paths in `paths` as the ones other unfinished downloads use.
PathInUse used_by_others(std::vector<std::string> paths) {
    return [paths = std::move(paths)](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
}

TEST_F(OutputFolder, ChoosingKeepsFreePathsAndNumbersTakenOnes) {
    touch("partial.iso");
    touch("partial.iso.vdm.json");
    touch("finished.iso");
    fs::create_symlink(at("nowhere"), at("link.iso"));
    const PathInUse unfinished = used_by_others({path_text(at("running.iso"))});

    EXPECT_EQ(choose_output_path(at("new.iso"), unfinished), at("new.iso"));
    // Another unfinished download uses the name, though no file is there yet.
    EXPECT_EQ(choose_output_path(at("running.iso"), unfinished), at("running (1).iso"));
    // A file is someone else's, with its resume metadata beside it or without: a new download
    // never continues it.
    EXPECT_EQ(choose_output_path(at("partial.iso"), unfinished), at("partial (1).iso"));
    EXPECT_EQ(choose_output_path(at("finished.iso"), unfinished), at("finished (1).iso"));
    // So is a link, even one that leads nowhere.
    EXPECT_EQ(choose_output_path(at("link.iso"), unfinished), at("link (1).iso"));
    // The numbered names that other unfinished downloads use are passed over as well, even
    // before their jobs have created the files.
    const PathInUse numbered_taken =
        used_by_others({path_text(at("running.iso")), path_text(at("running (1).iso"))});
    EXPECT_EQ(choose_output_path(at("running.iso"), numbered_taken), at("running (2).iso"));
    // Used by an unfinished download and resumable on disk: still a new name.
    const PathInUse partial_taken = used_by_others({path_text(at("partial.iso"))});
    EXPECT_EQ(choose_output_path(at("partial.iso"), partial_taken), at("partial (1).iso"));
}

// Names as a sender gives them, and the name the download gets; every result leaves room for
// the companion files beside it.
struct ChosenNameCase {
    const char* label;
    std::string given;
    std::vector<std::string> existing;  // files already in the folder
    std::string expected;
};

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

const std::string kE2 = "\xc3\xa9";          // é, 2 bytes
const std::string kE3 = "\xe2\x82\xac";      // €, 3 bytes
const std::string kE4 = "\xf0\x9f\x98\x80";  // 😀, 4 bytes

class ChosenNames : public OutputFolder, public testing::WithParamInterface<ChosenNameCase> {};

TEST_P(ChosenNames, FitTheFileSystemAndNeverStandForACompanionFile) {
    const ChosenNameCase& c = GetParam();
    for (const auto& name : c.existing) {
        touch(name);
    }
    const auto requested =
        requested_output_path(dir_.path().string(), "https://example.com/x.bin", c.given);
    ASSERT_TRUE(requested.ok());
    const fs::path chosen = choose_output_path(requested.value(), {});
    EXPECT_EQ(chosen, at(c.expected)) << c.label;
    const std::string name = chosen.filename().string();
    EXPECT_TRUE(is_valid_utf8(name)) << c.label;
    // The file system takes the output and its longest companion name.
    EXPECT_NO_THROW(test::write_file(chosen.string() + ".vdm.json.tmp", "")) << c.label;
}

void PrintTo(const ChosenNameCase& c, std::ostream* os) {
    *os << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChosenNames,
    testing::Values(
        ChosenNameCase{"metadata name", "report.odt.vdm.json", {}, "report.odt.vdm (1).json"},
        ChosenNameCase{
            "temporary metadata name", "a.bin.vdm.json.tmp", {}, "a.bin.vdm.json (1).tmp"},
        ChosenNameCase{
            "metadata name taken once", "r.vdm.json", {"r.vdm (1).json"}, "r.vdm (2).json"},
        ChosenNameCase{
            "longest name kept", repeated("b", 238) + ".bin", {}, repeated("b", 238) + ".bin"},
        ChosenNameCase{
            "one byte too long", repeated("c", 239) + ".bin", {}, repeated("c", 238) + ".bin"},
        ChosenNameCase{"long name", repeated("a", 250) + ".bin", {}, repeated("a", 238) + ".bin"},
        ChosenNameCase{
            "two-byte characters", repeated(kE2, 125) + ".iso", {}, repeated(kE2, 119) + ".iso"},
        ChosenNameCase{"three-byte characters cut at a boundary",
                       repeated(kE3, 90) + ".txt",
                       {},
                       repeated(kE3, 79) + ".txt"},
        ChosenNameCase{"four-byte characters cut at a boundary",
                       repeated(kE4, 70) + ".png",
                       {},
                       repeated(kE4, 59) + ".png"},
        ChosenNameCase{"an extension too long to keep",
                       "a." + repeated("x", 300),
                       {},
                       "a." + repeated("x", 240)},
        ChosenNameCase{"a long extension of characters",
                       "a." + repeated(kE2, 150),
                       {},
                       "a." + repeated(kE2, 120)},
        ChosenNameCase{"numbered long name",
                       repeated("d", 250) + ".bin",
                       {repeated("d", 238) + ".bin"},
                       repeated("d", 234) + " (1).bin"},
        ChosenNameCase{"numbered past taken numbers",
                       repeated("d", 250) + ".bin",
                       {repeated("d", 238) + ".bin", repeated("d", 234) + " (1).bin"},
                       repeated("d", 234) + " (2).bin"},
        ChosenNameCase{"numbered characters",
                       repeated(kE2, 125) + ".iso",
                       {repeated(kE2, 119) + ".iso"},
                       repeated(kE2, 117) + " (1).iso"},
        ChosenNameCase{"numbered with an extension too long to keep",
                       "a." + repeated("x", 300),
                       {"a." + repeated("x", 240)},
                       "a." + repeated("x", 236) + " (1)"}),
    test::CaseName{});

TEST(PathText, InvalidBytesAreReplaced) {
    EXPECT_EQ(path_text("/a/b\xff.txt"), "/a/b\xef\xbf\xbd.txt");
    EXPECT_EQ(path_text("/a/\xc3\xa9.txt"), "/a/\xc3\xa9.txt");
}

}  // namespace
}  // namespace vadm
