/*
 * Keeps the window's log text growing one line at a time and sorts file names into the
 * confirmation form's categories by their lower-cased ending.
 */
#include "main/ui_texts.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>

#include "common/text.hpp"

namespace vadm {
namespace {

// Locale-independent, so that a Turkish default locale cannot turn ".EXE" into ".exe" with a
// dotless i.
std::string unicode_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale gives the same lower-casing whatever the process locale is.
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return lowered;
}

// Pairs a file ending with the category name returned for it.
struct Ending {
    std::string_view ending;
    const char* category;
};

// Tested in this order; the first ending that matches decides.
constexpr std::array<Ending, 19> kEndings = {{
    {".exe", "Programs"},   {".msi", "Programs"},  {".apk", "Programs"},  {".deb", "Programs"},
    {".rpm", "Programs"},   {".mp4", "Videos"},    {".mkv", "Videos"},    {".avi", "Videos"},
    {".mp3", "Music"},      {".wav", "Music"},     {".pdf", "Documents"}, {".doc", "Documents"},
    {".docx", "Documents"}, {".txt", "Documents"}, {".zip", "Archives"},  {".rar", "Archives"},
    {".7z", "Archives"},    {".tar", "Archives"},  {".gz", "Archives"},
}};

}  // namespace

void append_log_line_to(std::string& log, std::string_view line) {
    // A log of only white space is replaced whole: a log of " " plus line "a" becomes "a".
    if (is_blank(log)) {
        log.assign(line);
        return;
    }
    log += '\n';
    log += line;
}

std::string file_category(std::string_view name) {
    const std::string lowered = unicode_lower(name);
    for (const Ending& ending : kEndings) {
        // "Movie.MKV" lowers to "movie.mkv" and gives "Videos"; "x.tar.gz" ends with ".gz", not
        // ".tar", and gives "Archives"; "x.docx" does not end with ".doc" and reaches ".docx".
        if (std::string_view(lowered).ends_with(ending.ending)) {
            return ending.category;
        }
    }
    // Names without a listed ending, including names with no ending at all, fall here.
    return "General";
}

}  // namespace vadm
