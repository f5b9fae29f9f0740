// The host pieces on their own: domain conversion in both modes and the address forms.

#include "url/host.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

#include "support/case_names.hpp"
#include "url/url.hpp"

namespace {

using vadm::url::domain_to_ascii;

// be_strict selects the stricter conversion mode, and PrintTo shows the input together with the
// mode so a failing case reads clearly.
struct Domain {
    const char* name;
    const char* input;
    bool be_strict;
    const char* output;  // nullptr: the conversion fails

    friend void PrintTo(const Domain& domain, std::ostream* out) {
        *out << domain.input << (domain.be_strict ? " (strict)" : "");
    }
};

class DomainToAscii : public ::testing::TestWithParam<Domain> {};

// The produced text is printed only when an expected failure succeeds, which is the one case where
// value() holds a result.
TEST_P(DomainToAscii, ConvertsOrRejects) {
    const Domain& c = GetParam();
    const vadm::Result<std::string> result = domain_to_ascii(c.input, c.be_strict);
    if (c.output == nullptr) {
        EXPECT_FALSE(result.ok()) << "gave " << result.value();
    } else {
        ASSERT_TRUE(result.ok()) << result.error().report();
        EXPECT_EQ(result.value(), c.output);
    }
}

// Strict mode refuses underscores and empty labels that lenient mode keeps, yet it still accepts a
// leading hyphen.
INSTANTIATE_TEST_SUITE_P(
    Modes, DomainToAscii,
    ::testing::Values(Domain{"upper_case", "Example.COM", false, "example.com"},
                      Domain{"sharp_s", "fa\xC3\x9F.de", false, "xn--fa-hia.de"},
                      Domain{"strict_umlaut",
                             "B\xC3\xBC"
                             "cher.de",
                             true, "xn--bcher-kva.de"},
                      // The lenient mode lets through what DNS would refuse.
                      Domain{"lenient_underscore", "exa_mple.com", false, "exa_mple.com"},
                      Domain{"strict_underscore", "exa_mple.com", true, nullptr},
                      Domain{"lenient_empty_label", "a..b", false, "a..b"},
                      Domain{"strict_empty_label", "a..b", true, nullptr},
                      Domain{"strict_leading_hyphen", "-lead.com", true, "-lead.com"},
                      // Ill-formed UTF-8 is never taken as a host.
                      Domain{"ill_formed_utf8", "a\xFF.com", false, nullptr},
                      Domain{"soft_hyphen_only", "\xC2\xAD", false, nullptr},
                      Domain{"invalid_punycode", "xn--a.\xC3\x9F", false, nullptr}),
    vadm::test::CaseName{});

// A part with a leading 0 is octal and one with 0x is hex: 0300.0250.0.01 gives 192, 168, 0 and 1,
// which is 0xC0A80001. With fewer than four parts the last one fills the remaining low bytes, so
// 10.1. loses its trailing dot and yields 10 followed by 1 in the low 24 bits, and 1.2.65536 fails
// because a third part may fill only 16 bits. A bare 0x counts as zero, while 09 fails as a bad
// octal number.
TEST(Ipv4, NumberFormsAndLimits) {
    EXPECT_EQ(*vadm::url::detail::parse_ipv4("0300.0250.0.01"), 0xC0A80001u);
    EXPECT_EQ(*vadm::url::detail::parse_ipv4("0xffffffff"), 0xFFFFFFFFu);
    EXPECT_EQ(*vadm::url::detail::parse_ipv4("1.0x"), 0x01000000u);
    EXPECT_EQ(*vadm::url::detail::parse_ipv4("10.1."), 0x0A000001u);
    EXPECT_FALSE(vadm::url::detail::parse_ipv4("4294967296").ok());
    EXPECT_FALSE(vadm::url::detail::parse_ipv4("1.2.65536").ok());
    EXPECT_FALSE(vadm::url::detail::parse_ipv4("99999999999999999999999").ok());
    EXPECT_FALSE(vadm::url::detail::parse_ipv4("1.2.3.09").ok());
    EXPECT_EQ(vadm::url::detail::serialize_ipv4(0x7F000001u), "127.0.0.1");
}

// The longest run of zero groups becomes "::", and the first run wins a tie; a single zero group
// is never compressed.
TEST(Ipv6, CompressesTheFirstLongestZeroRun) {
    using Address = std::array<std::uint16_t, 8>;
    EXPECT_EQ(vadm::url::detail::serialize_ipv6(Address{1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3");
    EXPECT_EQ(vadm::url::detail::serialize_ipv6(Address{1, 0, 0, 2, 0, 0, 3, 4}), "1::2:0:0:3:4");
    EXPECT_EQ(vadm::url::detail::serialize_ipv6(Address{1, 0, 2, 0, 3, 0, 4, 0}),
              "1:0:2:0:3:0:4:0");
    EXPECT_EQ(vadm::url::detail::serialize_ipv6(Address{}), "::");
    const auto parsed = vadm::url::detail::parse_ipv6(U"1::0.0.0.1");
    ASSERT_TRUE(parsed.ok()) << parsed.error().report();
    EXPECT_EQ(parsed.value(), (Address{1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(vadm::url::detail::parse_ipv6(U"1:::2").ok());
    EXPECT_FALSE(vadm::url::detail::parse_ipv6(U"::1.2.3").ok());
    EXPECT_FALSE(vadm::url::detail::parse_ipv6(U"1:2:3:4:5:6:7:1.2.3.4").ok());
    EXPECT_FALSE(vadm::url::detail::parse_ipv6(U"12345::").ok());
}

}  // namespace
