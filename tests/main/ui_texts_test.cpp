// The log rule, the category of a file name and the trimming of optional texts.
#include "main/ui_texts.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/ui_handlers.hpp"

namespace vadm {
namespace {

TEST(AppendLogLineTo, StartsAnEmptyOrBlankLogAndOtherwiseAddsALineBreak) {
    struct Case {
        std::string existing;
        std::string line;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"", "first", "first"},
        {"   \n\t ", "first", "first"},      // only white space is replaced
        {"\xE3\x80\x80", "first", "first"},  // U+3000 is white space too
        {"one", "two", "one\ntwo"},
        {"one\n", "two", "one\n\ntwo"},  // kept unchanged, not trimmed
        {"  one  ", "two", "  one  \ntwo"},
        {"one", "", "one\n"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string log = c.existing;
        append_log_line_to(log, c.line);
        EXPECT_EQ(log, c.result) << '"' << c.existing << '"';
    }
}

TEST(AppendLogLineTo, HasNoLengthLimit) {
    std::string log;
    for (int i = 0; i < 2000; ++i) {
        append_log_line_to(log, "line " + std::to_string(i));
    }
    EXPECT_EQ(log.rfind("line 0\nline 1\n", 0), 0U);
    EXPECT_TRUE(log.ends_with("\nline 1999"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1999);
}

TEST(FileCategory, TestsTheEndingsInOrderAfterLowerCasing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"setup.exe", "Programs"},
        {"SETUP.EXE", "Programs"},
        {"x.msi", "Programs"},
        {"x.apk", "Programs"},
        {"x.deb", "Programs"},
        {"x.RPM", "Programs"},
        {"film.mkv", "Videos"},
        {"film.mp4", "Videos"},
        {"film.Avi", "Videos"},
        {"SONG.MP3", "Music"},
        {"a.wav", "Music"},
        {"a.pdf", "Documents"},
        {"a.doc", "Documents"},
        {"report.docx", "Documents"},
        {"a.txt", "Documents"},
        {"a.zip", "Archives"},
        {"a.rar", "Archives"},
        {"a.7z", "Archives"},
        {"a.tar", "Archives"},
        {"backup.tar.gz", "Archives"},  // through ".gz"
        {"image.png", "General"},
        {"download.bin", "General"},
        {"", "General"},
        {"exe", "General"},  // no dot
        {"a.exe.part", "General"},
        {"a.mp3.exe", "Programs"},
        {"a.zip ", "General"},  // no trimming
        {"\xC3\x89T\xC3\x89.MP4", "Videos"},
        {"\xC4\xB0NSTALL.EXE", "Programs"},  // capital I with dot above
        {"M\xC3\x9C\xC3\x9FIK.MP3", "Music"},
        {"A.TX\xE2\x85\xA9", "General"},  // ROMAN NUMERAL TEN is no x
        {"a\xEF\xBC\x8E"
         "exe",
         "General"},  // a fullwidth full stop is no full stop
    };
    for (const auto& [name, category] : cases) {
        EXPECT_EQ(file_category(name), category) << '"' << name << '"';
    }
}

TEST(FileCategory, LowerCasesWithTheFullUnicodeMappingWhateverTheDefaultLocale) {
    // KELVIN SIGN lower-cases to the letter k, which an ASCII lower-casing leaves alone.
    EXPECT_EQ(file_category("FILM.M\xE2\x84\xAAV"), "Videos");

    // A Turkish default locale would lower-case I to a dotless i and miss ".msi".
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(file_category("SETUP.MSI"), "Programs");
    EXPECT_EQ(file_category("NOTES.TXT"), "Documents");
    icu::Locale::setDefault(saved, status);
}

TEST(TrimToOption, TrimsUnicodeWhiteSpaceAndGivesNothingForBlankText) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\t\r\n\v\f", std::nullopt},
        {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", std::nullopt},  // no-break, em and ideographic
        {"out.bin", "out.bin"},
        {"  out.bin \n", "out.bin"},
        {"\xE2\x80\x83sub/out file.bin\xC2\xA0", "sub/out file.bin"},
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // zero-width space is no white space
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(trim_to_option(text), expected) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace vadm
