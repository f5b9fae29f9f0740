#include "url/idna_update.hpp"

#include <algorithm>
#include <iterator>

#include "url/code_points.hpp"

namespace vadm::url::detail {

namespace {

// Ranges of code points mapped to consecutive targets; a target of 0 means "ignored".
// Derived by comparing every code point's mapping in the Unicode 16/17 IDNA mapping table
// with what ICU 72 does with it.
struct Remap {
    char32_t first;
    char32_t last;
    char32_t target;
};

constexpr Remap kRemaps[] = {
    {0x04C0, 0x04C0, 0x04CF},     // CYRILLIC LETTER PALOCHKA
    {0x10A0, 0x10C5, 0x2D00},     // GEORGIAN CAPITAL LETTER AN..HOE
    {0x115F, 0x1160, 0},          // HANGUL CHOSEONG/JUNGSEONG FILLER
    {0x17B4, 0x17B5, 0},          // KHMER VOWEL INHERENT AQ/AA
    {0x180E, 0x180E, 0},          // MONGOLIAN VOWEL SEPARATOR
    {0x1E9E, 0x1E9E, 0x00DF},     // LATIN CAPITAL LETTER SHARP S
    {0x2061, 0x2063, 0},          // FUNCTION APPLICATION..INVISIBLE SEPARATOR
    {0x206A, 0x206F, 0},          // INHIBIT SYMMETRIC SWAPPING..NOMINAL DIGIT SHAPES
    {0x2132, 0x2132, 0x214E},     // TURNED CAPITAL F
    {0x2183, 0x2183, 0x2184},     // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0x3164, 0x3164, 0},          // HANGUL FILLER
    {0xFFA0, 0xFFA0, 0},          // HALFWIDTH HANGUL FILLER
    {0x1D173, 0x1D17A, 0},        // MUSICAL SYMBOL BEGIN BEAM..END PHRASE
    {0x2F868, 0x2F868, 0x36FC},   // CJK COMPATIBILITY IDEOGRAPH-2F868
    {0x2F874, 0x2F874, 0x5F53},   // CJK COMPATIBILITY IDEOGRAPH-2F874
    {0x2F91F, 0x2F91F, 0x243AB},  // CJK COMPATIBILITY IDEOGRAPH-2F91F
    {0x2F95F, 0x2F95F, 0x7AEE},   // CJK COMPATIBILITY IDEOGRAPH-2F95F
    {0x2F9BF, 0x2F9BF, 0x45D7},   // CJK COMPATIBILITY IDEOGRAPH-2F9BF
};

}  // namespace

std::string apply_idna_mapping_update(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    for (const char32_t c : decode_utf8(domain)) {
        const auto remap =
            std::find_if(std::begin(kRemaps), std::end(kRemaps),
                         [c](const Remap& r) { return c >= r.first && c <= r.last; });
        if (remap == std::end(kRemaps)) {
            append_utf8(out, c);
        } else if (remap->target != 0) {
            append_utf8(out, remap->target + (c - remap->first));
        }
    }
    return out;
}

}  // namespace vadm::url::detail
