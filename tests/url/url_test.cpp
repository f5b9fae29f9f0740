// Direct cases of the URLs a download manager is handed: links copied from pages, browser
// hand-offs with odd hosts, and typing mistakes that must be rejected.

#include "url/url.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.hpp"

namespace {

using vadm::url::parse;

struct Parts {
    const char* name;
    const char* input;
    const char* href;
    const char* host;
    const char* pathname;
    const char* search;
    const char* hash;
    std::vector<std::string> segments;

    friend void PrintTo(const Parts& parts, std::ostream* out) { *out << parts.input; }
};

class UrlParts : public ::testing::TestWithParam<Parts> {};

TEST_P(UrlParts, ComeOutAsBrowsersShowThem) {
    const Parts& expected = GetParam();
    const vadm::Result<vadm::url::Url> url = parse(expected.input);
    ASSERT_TRUE(url.ok()) << url.error().report();
    EXPECT_EQ(url->href(), expected.href);
    EXPECT_EQ(url->host(), expected.host);
    EXPECT_EQ(url->pathname(), expected.pathname);
    EXPECT_EQ(url->search(), expected.search);
    EXPECT_EQ(url->hash(), expected.hash);
    EXPECT_EQ(std::vector<std::string>(url->path_segments().begin(), url->path_segments().end()),
              expected.segments);
}

INSTANTIATE_TEST_SUITE_P(
    DownloadLinks, UrlParts,
    ::testing::Values(
        // Escapes already in the link are kept, never decoded or re-encoded.
        Parts{"escapes_kept",
              "https://example.com/a%20b/file%5B1%5D.zip",
              "https://example.com/a%20b/file%5B1%5D.zip",
              "example.com",
              "/a%20b/file%5B1%5D.zip",
              "",
              "",
              {"a%20b", "file%5B1%5D.zip"}},
        // Characters a browser escapes are escaped the same way, as UTF-8.
        Parts{"browser_escapes",
              "https://example.com/my file (1)^.zip",
              "https://example.com/my%20file%20(1)%5E.zip",
              "example.com",
              "/my%20file%20(1)%5E.zip",
              "",
              "",
              {"my%20file%20(1)%5E.zip"}},
        Parts{"utf8_path",
              "https://example.com/f\xC3\xBCr.txt",
              "https://example.com/f%C3%BCr.txt",
              "example.com",
              "/f%C3%BCr.txt",
              "",
              "",
              {"f%C3%BCr.txt"}},
        // Dot segments, written plainly or escaped, are resolved away.
        Parts{"dot_segments",
              "https://example.com/a/./b/../c/%2E%2e/d.bin",
              "https://example.com/a/d.bin",
              "example.com",
              "/a/d.bin",
              "",
              "",
              {"a", "d.bin"}},
        Parts{"dot_segments_above_the_root",
              "https://example.com/../../etc/passwd",
              "https://example.com/etc/passwd",
              "example.com",
              "/etc/passwd",
              "",
              "",
              {"etc", "passwd"}},
        Parts{"dot_dot_at_the_end",
              "https://example.com/dir/..",
              "https://example.com/",
              "example.com",
              "/",
              "",
              "",
              {""}},
        // Query and fragment are split off the path; a "?" inside the fragment stays there.
        Parts{"query_and_fragment",
              "https://example.com/f.iso?x=1&y=a b#part?2",
              "https://example.com/f.iso?x=1&y=a%20b#part?2",
              "example.com",
              "/f.iso",
              "?x=1&y=a%20b",
              "#part?2",
              {"f.iso"}},
        Parts{"empty_query_and_fragment",
              "https://example.com/f.iso?#",
              "https://example.com/f.iso?#",
              "example.com",
              "/f.iso",
              "",
              "",
              {"f.iso"}},
        // A trailing slash leaves an empty last segment; no path at all gives "/".
        Parts{"trailing_slash",
              "https://example.com/dir/",
              "https://example.com/dir/",
              "example.com",
              "/dir/",
              "",
              "",
              {"dir", ""}},
        Parts{"no_path",
              "https://example.com",
              "https://example.com/",
              "example.com",
              "/",
              "",
              "",
              {""}},
        // Internationalised hosts become Punycode; the case of a host does not matter.
        Parts{"idn_host",
              "https://B\xC3\xBC"
              "cher.Example/datei.pdf",
              "https://xn--bcher-kva.example/datei.pdf",
              "xn--bcher-kva.example",
              "/datei.pdf",
              "",
              "",
              {"datei.pdf"}},
        Parts{"escaped_idn_host",
              "http://%E2%99%A5.net/",
              "http://xn--g6h.net/",
              "xn--g6h.net",
              "/",
              "",
              "",
              {""}},
        // IPv6 hosts are compressed and lower-cased; the port is kept unless it is the default.
        Parts{"ipv6_with_port",
              "http://[2001:DB8:0:0:0:0:0:1]:8080/x",
              "http://[2001:db8::1]:8080/x",
              "[2001:db8::1]:8080",
              "/x",
              "",
              "",
              {"x"}},
        Parts{"ipv4_mapped_ipv6",
              "http://[::ffff:192.168.0.1]/",
              "http://[::ffff:c0a8:1]/",
              "[::ffff:c0a8:1]",
              "/",
              "",
              "",
              {""}},
        Parts{"default_port_dropped",
              "https://example.com:443/a",
              "https://example.com/a",
              "example.com",
              "/a",
              "",
              "",
              {"a"}},
        Parts{"port_with_leading_zeros",
              "https://example.com:0080/a",
              "https://example.com:80/a",
              "example.com:80",
              "/a",
              "",
              "",
              {"a"}},
        // IPv4 in the short and hexadecimal forms old links still use.
        Parts{"ipv4_short_hex",
              "http://0x7f.1/",
              "http://127.0.0.1/",
              "127.0.0.1",
              "/",
              "",
              "",
              {""}},
        Parts{"ipv4_one_number",
              "http://3232235521/",
              "http://192.168.0.1/",
              "192.168.0.1",
              "/",
              "",
              "",
              {""}},
        // Pasted text: surrounding blanks go, as do tabs and newlines inside.
        Parts{"pasted_blanks",
              "  \thttps://example.com/fi\tle\n.zip \r\n",
              "https://example.com/file.zip",
              "example.com",
              "/file.zip",
              "",
              "",
              {"file.zip"}},
        // Backslashes in special URLs are slashes.
        Parts{"backslashes",
              "https:\\\\example.com\\dir\\file.bin",
              "https://example.com/dir/file.bin",
              "example.com",
              "/dir/file.bin",
              "",
              "",
              {"dir", "file.bin"}},
        // Credentials are escaped, and only the first ":" separates the password.
        Parts{"credentials",
              "https://us er:p@ss:w@example.com/f",
              "https://us%20er:p%40ss%3Aw@example.com/f",
              "example.com",
              "/f",
              "",
              "",
              {"f"}},
        // File URLs: drive letters are normalised and never dropped by "..".
        Parts{"file_drive_with_pipe",
              "file:///C|/Users/x.txt",
              "file:///C:/Users/x.txt",
              "",
              "/C:/Users/x.txt",
              "",
              "",
              {"C:", "Users", "x.txt"}},
        Parts{"file_drive_kept_above_dot_dot",
              "file:///C:/../../x.txt",
              "file:///C:/x.txt",
              "",
              "/C:/x.txt",
              "",
              "",
              {"C:", "x.txt"}},
        Parts{"file_localhost",
              "file://localhost/tmp/a",
              "file:///tmp/a",
              "",
              "/tmp/a",
              "",
              "",
              {"tmp", "a"}},
        // Opaque paths have no segments.
        Parts{"mailto_opaque_path",
              "mailto:someone@example.com?subject=x",
              "mailto:someone@example.com?subject=x",
              "",
              "someone@example.com",
              "?subject=x",
              "",
              {}}),
    vadm::test::CaseName{});

struct Rejected {
    const char* name;
    const char* input;
    const char* reason;

    friend void PrintTo(const Rejected& rejected, std::ostream* out) { *out << rejected.input; }
};

class RejectedUrls : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedUrls, FailWithTheirReason) {
    const vadm::Result<vadm::url::Url> url = parse(GetParam().input);
    ASSERT_FALSE(url.ok()) << "parsed as " << url->href();
    EXPECT_EQ(url.error().message(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    BadLinks, RejectedUrls,
    ::testing::Values(Rejected{"empty", "", "relative URL without a base"},
                      Rejected{"no_scheme", "example.com/file.zip", "relative URL without a base"},
                      Rejected{"path_only", "/downloads/file.zip", "relative URL without a base"},
                      Rejected{"port_too_large", "http://example.com:99999/", "port out of range"},
                      Rejected{"port_just_too_large", "http://example.com:65536/",
                               "port out of range"},
                      Rejected{"port_with_letter", "http://example.com:80a/", "invalid port"},
                      Rejected{"negative_port", "http://example.com:-1/", "invalid port"},
                      Rejected{"space_in_host", "http://exa mple.com/", "invalid host"},
                      Rejected{"escaped_space_in_host", "http://exa%20mple.com/", "invalid host"},
                      Rejected{"unclosed_ipv6", "http://[::1/", "invalid host"},
                      Rejected{"ipv6_too_long", "http://[1:2:3:4:5:6:7:8:9]/", "invalid host"},
                      Rejected{"ipv4_part_too_large", "http://256.1.1.1/", "invalid host"},
                      Rejected{"ipv4_five_parts", "http://1.2.3.4.5/", "invalid host"},
                      Rejected{"misplaced_joiner", "http://\xE2\x80\x8D.example/", "invalid host"},
                      Rejected{"escaped_invalid_utf8_host", "http://%ff.example/", "invalid host"},
                      Rejected{"port_without_host", "http://:80/file.zip", "missing host"},
                      Rejected{"query_without_host", "https://?file.zip", "missing host"},
                      Rejected{"credentials_without_host", "http://user@/path",
                               "missing host after the credentials"},
                      Rejected{"non_special_port_without_host", "sc://:1/", "missing host"}),
    vadm::test::CaseName{});

TEST(UrlErrors, HostFailuresKeepTheirCause) {
    const vadm::Result<vadm::url::Url> ipv6 = parse("http://[::1/");
    ASSERT_FALSE(ipv6.ok());
    ASSERT_EQ(ipv6.error().chain().size(), 2u);
    EXPECT_EQ(ipv6.error().chain()[1], "unclosed IPv6 address");

    const vadm::Result<vadm::url::Url> joiner = parse("http://\xE2\x80\x8D.example/");
    ASSERT_FALSE(joiner.ok());
    ASSERT_EQ(joiner.error().chain().size(), 2u);
    EXPECT_EQ(joiner.error().chain()[1], "domain has a misplaced joiner");
}

TEST(UrlAccessors, SplitTheAuthority) {
    const vadm::Result<vadm::url::Url> url =
        parse("HTTPS://Me:Secret@Files.Example.COM:8443/a?b#c");
    ASSERT_TRUE(url.ok()) << url.error().report();
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "Me");
    EXPECT_EQ(url->password(), "Secret");
    EXPECT_EQ(url->hostname(), "files.example.com");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->host(), "files.example.com:8443");
    EXPECT_EQ(url->origin(), "https://files.example.com:8443");
    EXPECT_FALSE(url->has_opaque_path());
}

TEST(UrlAccessors, NonSpecialSchemesKeepTheirHostAsWritten) {
    const vadm::Result<vadm::url::Url> url = parse("magnet://Some.Host:99/x");
    ASSERT_TRUE(url.ok()) << url.error().report();
    EXPECT_EQ(url->hostname(), "Some.Host");
    EXPECT_EQ(url->port(), "99");
    EXPECT_EQ(url->origin(), "null");

    const vadm::Result<vadm::url::Url> opaque = parse("data:text/plain,hi there");
    ASSERT_TRUE(opaque.ok()) << opaque.error().report();
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->hostname(), "");
    EXPECT_TRUE(opaque->path_segments().empty());
    EXPECT_EQ(opaque->pathname(), "text/plain,hi there");
}

// References as servers put them in a redirect's Location, against the URL of the reply.
struct Reference {
    const char* name;
    const char* base;
    const char* input;
    const char* href;  // nullptr: rejected

    friend void PrintTo(const Reference& r, std::ostream* out) {
        *out << r.input << " against " << r.base;
    }
};

class References : public ::testing::TestWithParam<Reference> {};

TEST_P(References, ResolveAgainstTheirBase) {
    const Reference& r = GetParam();
    const vadm::Result<vadm::url::Url> base = parse(r.base);
    ASSERT_TRUE(base.ok()) << base.error().report();
    const vadm::Result<vadm::url::Url> url = parse(r.input, base.value());
    if (r.href == nullptr) {
        EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.ok()) << url.error().report();
    EXPECT_EQ(url->href(), r.href);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, References,
    ::testing::Values(
        Reference{"name_with_space", "http://h:81/d/f?q#x", "g h.bin", "http://h:81/d/g%20h.bin"},
        Reference{"dot_dot", "http://h/d/e/f", "../g", "http://h/d/g"},
        Reference{"escaped_dot_segments", "http://h/d/e/f", "./%2e/%2E%2e/g", "http://h/d/g"},
        Reference{"query_only", "http://h/d/f?q", "?r s", "http://h/d/f?r%20s"},
        Reference{"fragment_only", "http://h/d/f?q", "#frag", "http://h/d/f?q#frag"},
        Reference{"empty", "http://h/d/f?q", "", "http://h/d/f?q"},
        Reference{"absolute_path_with_backslash", "http://h/d/f", "/g\\h", "http://h/g/h"},
        Reference{"backslash_authority", "http://h/d/f", "\\\\other\\g", "http://other/g"},
        Reference{"network_path", "http://u:p@h/d/f", "//other:8080/g", "http://other:8080/g"},
        Reference{"absolute_path_keeps_credentials", "http://u:p@h/d/f", "/g", "http://u:p@h/g"},
        Reference{"same_scheme_relative", "http://h/d/f", "http:g", "http://h/d/g"},
        Reference{"other_special_scheme", "http://h/d/f", "https:g", "https://g/"},
        Reference{"absolute_url", "https://h/d/f", "HTTPS://Other.EXAMPLE:443/g",
                  "https://other.example/g"},
        Reference{"non_ascii", "http://h/d/f", "\u00fc/\u20ac?\u00e9",
                  "http://h/d/%C3%BC/%E2%82%AC?%C3%A9"},
        Reference{"blanks_and_tabs", "http://h/d/f", "  \t/a\tb \n", "http://h/ab"},
        Reference{"fragment_on_opaque_path", "mailto:a@b", "#top", "mailto:a@b#top"},
        Reference{"relative_on_opaque_path", "mailto:a@b", "x", nullptr},
        Reference{"invalid_host", "http://h/d/f", "//exa mple/", nullptr},
        Reference{"unclosed_ipv6", "http://h/d/f", "http://[::1/", nullptr},
        Reference{"file_keeps_its_drive", "file:///C:/d/f", "/g", "file:///C:/g"},
        Reference{"file_other_drive", "file:///C:/d/f", "/D:/g", "file:///D:/g"},
        Reference{"file_keeps_its_host", "file://host/d/f", "g", "file://host/d/g"}),
    vadm::test::CaseName{});

TEST(UrlInput, IllFormedUtf8IsReplacedNotDropped) {
    const vadm::Result<vadm::url::Url> url = parse(
        "https://example.com/a\xFF"
        "b\xC3");
    ASSERT_TRUE(url.ok()) << url.error().report();
    EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb%EF%BF%BD");
}

}  // namespace
