/*
 * Converts a UTF-8 domain to ASCII using ICU's UTS #46 processing. In non-strict mode an all-ASCII
 * domain is only lower-cased. Everything else is first passed through apply_idna_mapping_update
 * and then uidna_nameToASCII_UTF8. The resulting error bits are filtered and turned into a single
 * message by describe.
 */
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include "url/code_points.hpp"
#include "url/idna_update.hpp"
#include "url/url.hpp"

namespace vadm::url {

namespace {

// Lets IdnaHandle release the ICU object with uidna_close on every return path.
struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaHandle = std::unique_ptr<UIDNA, IdnaCloser>;

// The hyphen rules are off for browsers; the length rules only apply when strict.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
// Empty labels and overlong labels or names are errors only when be_strict; otherwise these bits
// are masked out after conversion.
constexpr std::uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::string describe(std::uint32_t errors) {
    struct Reason {
        std::uint32_t bit;
        const char* text;
    };
    static constexpr Reason kReasons[] = {
        {UIDNA_ERROR_DISALLOWED, "disallowed code point in domain"},
        {UIDNA_ERROR_PUNYCODE, "invalid Punycode label in domain"},
        {UIDNA_ERROR_INVALID_ACE_LABEL, "invalid Punycode label in domain"},
        {UIDNA_ERROR_BIDI, "domain breaks the bidirectional text rules"},
        {UIDNA_ERROR_CONTEXTJ, "domain has a misplaced joiner"},
        {UIDNA_ERROR_LEADING_COMBINING_MARK, "domain label begins with a combining mark"},
        {UIDNA_ERROR_LABEL_HAS_DOT, "domain label holds a dot"},
        {UIDNA_ERROR_EMPTY_LABEL, "empty label in domain"},
        {UIDNA_ERROR_LABEL_TOO_LONG, "domain label longer than 63 bytes"},
        {UIDNA_ERROR_DOMAIN_NAME_TOO_LONG, "domain longer than 253 bytes"},
    };
    // Only one reason is reported, the first table entry whose bit is set, so table order decides
    // which problem is named.
    for (const Reason& reason : kReasons) {
        if ((errors & reason.bit) != 0) {
            return reason.text;
        }
    }
    return "domain is not valid IDNA";
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && !be_strict) {
        // Browsers take an ASCII domain as it is, lower-cased, without checking its labels.
        std::string lower(domain);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(detail::ascii_lower(c)); });
        return lower;
    }

    // Ill-formed UTF-8 comes back as U+FFFD, which the mapping then rejects.
    const std::string name = detail::apply_idna_mapping_update(domain);
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (be_strict) {
        options |= UIDNA_USE_STD3_RULES;
    }
    UErrorCode status = U_ZERO_ERROR;
    const IdnaHandle idna(uidna_openUTS46(options, &status));
    if (U_FAILURE(status)) {
        return Error(u_errorName(status)).context("could not open the IDNA mapping");
    }

    // This is a first guess at the output size. If ICU needs more, the loop grows the buffer and
    // converts again.
    std::string out(name.size() * 2 + 16, '\0');
    for (;;) {
        status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna.get(), name.data(), static_cast<int32_t>(name.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the needed length. One extra byte is allocated and the
            // conversion repeats with a fresh status.
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) {
            return Error(u_errorName(status)).context("domain is not valid IDNA");
        }
        // The hyphen bits are always dropped, which lets labels such as "ab--c" or "-a" through.
        std::uint32_t errors = info.errors & ~kIgnoredErrors;
        if (!be_strict) {
            errors &= ~kLengthErrors;
        }
        if (errors != 0) {
            return Error(describe(errors));
        }
        out.resize(static_cast<std::size_t>(length));
        break;
    }
    // A domain can map to nothing, for instance when every code point is ignored. That is rejected
    // here in both modes.
    if (out.empty()) {
        return Error("domain is empty after IDNA mapping");
    }
    return out;
}

}  // namespace vadm::url
