// The basic URL parser: a state machine over the input's code points, with an optional base URL
// that relative references are resolved against.

#include <algorithm>
#include <cstddef>
#include <string>

#include "url/code_points.hpp"
#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace vadm::url {

namespace {

using detail::EncodeSet;

// Stands for any read past either end of the input. It lies above every Unicode code point, so no
// real input equals it.
constexpr char32_t kEof = 0xFFFFFFFF;

// Each step handles the code point at pointer_. A state that hands the code point on decrements
// pointer_, so after run increments it the next state sees the same code point.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    relative,
    relative_slash,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}
bool is_tab_or_newline(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\r';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go wherever they are.
std::u32string prepare_input(std::string_view input) {
    std::u32string code_points = detail::decode_utf8(input);
    std::size_t begin = 0;
    std::size_t end = code_points.size();
    while (begin < end && is_c0_control_or_space(code_points[begin])) {
        ++begin;
    }
    while (end > begin && is_c0_control_or_space(code_points[end - 1])) {
        --end;
    }
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (!is_tab_or_newline(code_points[i])) {
            out.push_back(code_points[i]);
        }
    }
    return out;
}

template <class Text>
bool is_windows_drive_letter(const Text& text) {
    // Works on both 8-bit and 32-bit text. '|' is accepted in place of the colon, so "C|" counts,
    // but only "C:" is normalized.
    return text.size() == 2 && detail::is_ascii_alpha(static_cast<char32_t>(text[0])) &&
           (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(const std::string& text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// Whether the text begins with a drive letter that makes up a whole segment ("C:", "C|/x").
bool starts_with_windows_drive_letter(std::u32string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) {
        return false;
    }
    // Example: "C:/x" and "C:" qualify, while "C:x" does not, because its third code point
    // continues the segment.
    return text.size() == 2 || text[2] == U'/' || text[2] == U'\\' || text[2] == U'?' ||
           text[2] == U'#';
}

bool iequals_ascii(std::u32string_view a, std::u32string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (detail::ascii_lower(a[i]) != detail::ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool is_single_dot_segment(std::u32string_view segment) {
    return segment == U"." || iequals_ascii(segment, U"%2e");
}

bool is_double_dot_segment(std::u32string_view segment) {
    // Percent-encoded dots match in either case, so "%2E%2e" counts as "..".
    return segment == U".." || iequals_ascii(segment, U".%2e") || iequals_ascii(segment, U"%2e.") ||
           iequals_ascii(segment, U"%2e%2e");
}

class Parser {
  public:
    Parser(std::u32string input, const detail::UrlParts* base)
        : input_(std::move(input)), base_(base) {}

    Result<detail::UrlParts> run();

  private:
    // Any index outside the input, including -1 after a restart, reads as kEof.
    [[nodiscard]] char32_t at(std::ptrdiff_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < input_.size()
                   ? input_[static_cast<std::size_t>(index)]
                   : kEof;
    }
    [[nodiscard]] char32_t remaining(std::ptrdiff_t offset) const {
        return at(pointer_ + 1 + offset);
    }
    [[nodiscard]] bool special() const { return is_special_scheme(url_.scheme); }
    [[nodiscard]] bool base_is_file() const { return base_ != nullptr && base_->scheme == "file"; }
    // Returns the input from the current code point on; pointer_ is clamped because it can be -1.
    [[nodiscard]] std::u32string_view rest() const {
        const auto from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer_, 0));
        return std::u32string_view(input_).substr(std::min(from, input_.size()));
    }

    // A file path that is only a normalized drive letter is never shortened, so ".." cannot climb
    // above "C:".
    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path.front())) {
            return;
        }
        if (!url_.path.empty()) {
            url_.path.pop_back();
        }
    }

    Result<void> step(char32_t c);
    Result<void> authority_step(char32_t c);
    Result<void> host_step(char32_t c);
    Result<void> port_step(char32_t c);
    Result<void> file_host_step(char32_t c);
    Result<void> no_scheme_step(char32_t c);
    void relative_step(char32_t c);
    void relative_slash_step(char32_t c);
    void file_step(char32_t c);
    void file_slash_step(char32_t c);
    void path_step(char32_t c);

    std::u32string input_;
    // Not owned: parse passes the base URL's parts, which must outlive run.
    const detail::UrlParts* base_ = nullptr;
    // Signed, because the scheme fallback sets it to -1 just before run's increment brings it back
    // to 0.
    std::ptrdiff_t pointer_ = 0;
    State state_ = State::scheme_start;
    // Shared scratch text for the scheme, the authority, the port digits, the current path segment
    // and the pending query. States clear it once they have used it, except that file_host_step
    // leaves a drive letter in it for path_step.
    std::u32string buffer_;
    // These flags persist across several '@'s, so only the first ':' in all of the userinfo splits
    // username from password.
    bool at_sign_seen_ = false;
    // Set between '[' and ']' so that the colons of an IPv6 address are not taken as the port
    // separator.
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    detail::UrlParts url_;
};

Result<detail::UrlParts> Parser::run() {
    for (;;) {
        const char32_t c = at(pointer_);
        if (Result<void> stepped = step(c); !stepped) {
            return std::move(stepped).error();
        }
        // The loop ends only after kEof has been stepped with pointer_ at or past the end. A state
        // that steps back on kEof sees kEof again on the next turn. The pointer_ >= 0 check stops
        // a restart at -1, which also reads kEof, from ending the loop.
        if (at(pointer_) == kEof && pointer_ >= 0) {
            break;
        }
        ++pointer_;
    }
    return std::move(url_);
}

Result<void> Parser::step(char32_t c) {
    switch (state_) {
        case State::scheme_start:
            if (detail::is_ascii_alpha(c)) {
                // The scheme is lower-cased as it is read.
                buffer_.push_back(detail::ascii_lower(c));
                state_ = State::scheme;
            } else {
                state_ = State::no_scheme;
                --pointer_;
            }
            return {};

        case State::scheme:
            if (detail::is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
                buffer_.push_back(detail::ascii_lower(c));
                return {};
            }
            if (c == U':') {
                url_.scheme = detail::encode_utf8(buffer_);
                buffer_.clear();
                if (url_.scheme == "file") {
                    state_ = State::file;
                } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
                    // "http:x" against an http base is relative to it.
                    state_ = State::special_relative_or_authority;
                } else if (special()) {
                    state_ = State::special_authority_slashes;
                } else if (remaining(0) == U'/') {
                    state_ = State::path_or_authority;
                    ++pointer_;
                } else {
                    url_.opaque_path.emplace();
                    state_ = State::opaque_path;
                }
                return {};
            }
            // Not a scheme after all: start over from the first code point.
            buffer_.clear();
            state_ = State::no_scheme;
            // Set to -1 because run increments pointer_ after this step, so no_scheme starts again
            // at index 0.
            pointer_ = -1;
            return {};

        case State::no_scheme:
            return no_scheme_step(c);

        case State::special_relative_or_authority:
            // After "http:" against an http base, "//" starts a new authority; anything else is
            // re-read as a relative reference.
            if (c == U'/' && remaining(0) == U'/') {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = State::relative;
                --pointer_;
            }
            return {};

        case State::relative:
            relative_step(c);
            return {};

        case State::relative_slash:
            relative_slash_step(c);
            return {};

        case State::special_authority_slashes:
            // Both branches reach the authority, so "http:example.com" and "http:\\example.com"
            // both get the host example.com.
            if (c == U'/' && remaining(0) == U'/') {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = State::special_authority_ignore_slashes;
                --pointer_;
            }
            return {};

        case State::special_authority_ignore_slashes:
            // Any number of slashes and backslashes is skipped.
            if (c != U'/' && c != U'\\') {
                state_ = State::authority;
                --pointer_;
            }
            return {};

        case State::path_or_authority:
            if (c == U'/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --pointer_;
            }
            return {};

        case State::authority:
            return authority_step(c);

        case State::host:
            return host_step(c);

        case State::port:
            return port_step(c);

        case State::file:
            file_step(c);
            return {};

        case State::file_slash:
            file_slash_step(c);
            return {};

        case State::file_host:
            return file_host_step(c);

        case State::path_start:
            // Special URLs always go to path and consume at most one leading slash or backslash.
            // Other URLs may go straight to the query or fragment, or at kEof end with no path
            // segments.
            if (special()) {
                state_ = State::path;
                if (c != U'/' && c != U'\\') {
                    --pointer_;
                }
            } else if (c == U'?') {
                url_.query.emplace();
                state_ = State::query;
            } else if (c == U'#') {
                url_.fragment.emplace();
                state_ = State::fragment;
            } else if (c != kEof) {
                state_ = State::path;
                if (c != U'/') {
                    --pointer_;
                }
            }
            return {};

        case State::path:
            path_step(c);
            return {};

        case State::opaque_path:
            if (c == U'?') {
                url_.query.emplace();
                state_ = State::query;
            } else if (c == U'#') {
                url_.fragment.emplace();
                state_ = State::fragment;
            } else if (c == U' ') {
                // A space right before the query or fragment is escaped, so that it survives
                // as the path's last character.
                const char32_t next = remaining(0);
                *url_.opaque_path += (next == U'?' || next == U'#') ? "%20" : " ";
            } else if (c != kEof) {
                detail::percent_encode_append(*url_.opaque_path, c, EncodeSet::c0_control);
            }
            return {};

        case State::query:
            if (c == U'#' || c == kEof) {
                const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
                *url_.query += detail::percent_encode(buffer_, set);
                buffer_.clear();
                if (c == U'#') {
                    url_.fragment.emplace();
                    state_ = State::fragment;
                }
            } else {
                buffer_.push_back(c);
            }
            return {};

        case State::fragment:
            if (c != kEof) {
                // Fragment code points are encoded one at a time as they arrive.
                detail::percent_encode_append(*url_.fragment, c, EncodeSet::fragment);
            }
            return {};
    }
    return {};
}

Result<void> Parser::no_scheme_step(char32_t c) {
    // Without a base, a schemeless input cannot be resolved. With an opaque-path base, only a
    // fragment can be resolved.
    if (base_ == nullptr || (base_->opaque_path && c != U'#')) {
        return Error("relative URL without a base");
    }
    if (base_->opaque_path) {
        // Only a fragment can be added to "mailto:x" and the like.
        url_.scheme = base_->scheme;
        url_.opaque_path = base_->opaque_path;
        url_.query = base_->query;
        url_.fragment.emplace();
        state_ = State::fragment;
        return {};
    }
    // Otherwise the same code point is re-read as a relative reference, in file state when the
    // base is a file URL.
    state_ = base_->scheme == "file" ? State::file : State::relative;
    --pointer_;
    return {};
}

void Parser::relative_step(char32_t c) {
    url_.scheme = base_->scheme;
    // A leading slash (or backslash for special schemes) discards the base path. Anything else
    // first copies the base's authority, path and query.
    if (c == U'/' || (special() && c == U'\\')) {
        state_ = State::relative_slash;
        return;
    }
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == U'?') {
        url_.query.emplace();
        state_ = State::query;
    } else if (c == U'#') {
        url_.fragment.emplace();
        state_ = State::fragment;
    } else if (c != kEof) {
        url_.query.reset();
        shorten_path();
        state_ = State::path;
        --pointer_;
    }
}

void Parser::relative_slash_step(char32_t c) {
    // A second slash starts a new authority; for special schemes a backslash counts as a slash.
    if (special() && (c == U'/' || c == U'\\')) {
        state_ = State::special_authority_ignore_slashes;
        return;
    }
    if (c == U'/') {
        state_ = State::authority;
        return;
    }
    // A single slash keeps the base authority but not its path.
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    state_ = State::path;
    --pointer_;
}

void Parser::file_step(char32_t c) {
    url_.scheme = "file";
    // A file URL always has a host, possibly empty.
    url_.host.emplace();
    if (c == U'/' || c == U'\\') {
        state_ = State::file_slash;
        return;
    }
    if (!base_is_file()) {
        state_ = State::path;
        --pointer_;
        return;
    }
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == U'?') {
        url_.query.emplace();
        state_ = State::query;
    } else if (c == U'#') {
        url_.fragment.emplace();
        state_ = State::fragment;
    } else if (c != kEof) {
        url_.query.reset();
        if (!starts_with_windows_drive_letter(rest())) {
            shorten_path();
        } else {
            // A drive letter starts a path of its own.
            url_.path.clear();
        }
        state_ = State::path;
        --pointer_;
    }
}

void Parser::file_slash_step(char32_t c) {
    if (c == U'/' || c == U'\\') {
        state_ = State::file_host;
        return;
    }
    if (base_is_file()) {
        url_.host = base_->host;
        // "/x" against "file:///C:/y" stays on drive C.
        if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
            is_normalized_windows_drive_letter(base_->path.front())) {
            url_.path.push_back(base_->path.front());
        }
    }
    state_ = State::path;
    --pointer_;
}

Result<void> Parser::authority_step(char32_t c) {
    if (c == U'@') {
        // An earlier '@' belonged to the userinfo, so "%40" is put in its place ahead of the text
        // read since.
        if (at_sign_seen_) {
            buffer_.insert(0, U"%40");
        }
        at_sign_seen_ = true;
        for (const char32_t code_point : buffer_) {
            // Only the first ':' of the whole userinfo splits it; later colons go into the
            // password.
            if (code_point == U':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            // Userinfo is appended to, not replaced, so text from several '@'s accumulates.
            std::string& target = password_token_seen_ ? url_.password : url_.username;
            detail::percent_encode_append(target, code_point, EncodeSet::userinfo);
        }
        buffer_.clear();
        return {};
    }
    if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\')) {
        if (at_sign_seen_ && buffer_.empty()) {
            return Error("missing host after the credentials");
        }
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
        return {};
    }
    buffer_.push_back(c);
    return {};
}

Result<void> Parser::host_step(char32_t c) {
    const bool ends_host =
        c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\');
    if ((c == U':' && !inside_brackets_) || ends_host) {
        if (buffer_.empty() && (c == U':' || special())) {
            return Error("missing host");
        }
        // Non-special schemes get opaque hosts.
        Result<std::string> host = detail::parse_host(buffer_, !special());
        if (!host) {
            return std::move(host).error();
        }
        url_.host = std::move(*host);
        buffer_.clear();
        if (c == U':') {
            state_ = State::port;
        } else {
            state_ = State::path_start;
            // The terminator is re-read by path_start.
            --pointer_;
        }
        return {};
    }
    if (c == U'[') {
        inside_brackets_ = true;
    } else if (c == U']') {
        inside_brackets_ = false;
    }
    buffer_.push_back(c);
    return {};
}

Result<void> Parser::port_step(char32_t c) {
    if (detail::is_ascii_digit(c)) {
        buffer_.push_back(c);
        return {};
    }
    if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\')) {
        if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char32_t digit : buffer_) {
                // Range is checked after each digit, so a long digit string fails before the value
                // can wrap.
                port = port * 10 + (digit - U'0');
                if (port > 65535) {
                    return Error("port out of range");
                }
            }
            const std::optional<std::uint16_t> fallback = default_port(url_.scheme);
            // A port equal to the scheme's default_port is stored as no port.
            if (fallback && *fallback == port) {
                url_.port.reset();
            } else {
                url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
        return {};
    }
    // Any other code point after the host's ':', such as a letter, fails.
    return Error("invalid port");
}

Result<void> Parser::file_host_step(char32_t c) {
    if (c != kEof && c != U'/' && c != U'\\' && c != U'?' && c != U'#') {
        buffer_.push_back(c);
        return {};
    }
    // The terminator is re-read by whichever state comes next.
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
        // "file://C:/x" names a drive, not a host: the letter stays in the buffer as the
        // path's first segment.
        state_ = State::path;
        return {};
    }
    if (buffer_.empty()) {
        url_.host.emplace();
        state_ = State::path_start;
        return {};
    }
    Result<std::string> host = detail::parse_host(buffer_, false);
    if (!host) {
        return std::move(host).error();
    }
    // parse_host has already lower-cased the name, so "LOCALHOST" also becomes the empty host.
    url_.host = *host == "localhost" ? std::string() : std::move(*host);
    buffer_.clear();
    state_ = State::path_start;
    return {};
}

void Parser::path_step(char32_t c) {
    // Backslashes separate segments only in special URLs; elsewhere they stay part of the segment.
    const bool slash = c == U'/' || (special() && c == U'\\');
    if (!(c == kEof || slash || c == U'?' || c == U'#')) {
        std::string encoded;
        detail::percent_encode_append(encoded, c, EncodeSet::path);
        // Code points are stored already percent-encoded, so the dot checks below must also
        // recognise "%2e".
        buffer_.append(encoded.begin(), encoded.end());
        return;
    }
    if (is_double_dot_segment(buffer_)) {
        shorten_path();
        // A final "." or ".." still leaves an empty last segment: "/a/b/.." and "/a/." both give
        // "/a/".
        if (!slash) {
            url_.path.emplace_back();
        }
    } else if (is_single_dot_segment(buffer_)) {
        if (!slash) {
            url_.path.emplace_back();
        }
    } else {
        std::string segment = detail::encode_utf8(buffer_);
        // "C|" becomes "C:" only as the first segment of a file path.
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment)) {
            segment[1] = ':';
        }
        url_.path.push_back(std::move(segment));
    }
    buffer_.clear();
    if (c == U'?') {
        url_.query.emplace();
        state_ = State::query;
    } else if (c == U'#') {
        url_.fragment.emplace();
        state_ = State::fragment;
    }
}

}  // namespace

Result<Url> parse(std::string_view input) {
    Result<detail::UrlParts> parts = Parser(prepare_input(input), nullptr).run();
    if (!parts) {
        return std::move(parts).error();
    }
    return Url(std::move(*parts));
}

Result<Url> parse(std::string_view input, const Url& base) {
    // The base's parts are read only while run is in progress.
    Result<detail::UrlParts> parts = Parser(prepare_input(input), &base.parts_).run();
    if (!parts) {
        return std::move(parts).error();
    }
    return Url(std::move(*parts));
}

}  // namespace vadm::url
