/*
 * Serialises a parsed Url back into text and derives the browser-style getters from its UrlParts.
 * It also answers which schemes are special, and their default ports, from one six-entry table.
 * href builds on href_without_fragment, and both share append_path with pathname so the path is
 * written one way. origin may reparse the path of a blob URL to take the origin of the URL inside
 * it. The getters never decode; they only add the '?', '#', ':' or '//' separators around the
 * stored parts.
 */
#include "url/url.hpp"

#include <array>
#include <utility>

namespace vadm::url {

namespace {

// file has -1 for no default port, so it still counts as special while default_port gives none for
// it.
constexpr std::array<std::pair<std::string_view, int>, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// Segments {"a","b"} give "/a/b", {""} gives "/", and an empty vector adds nothing; an opaque path
// is written without any slash.
void append_path(std::string& out, const detail::UrlParts& parts) {
    if (parts.opaque_path) {
        out += *parts.opaque_path;
        return;
    }
    for (const std::string& segment : parts.path) {
        out.push_back('/');
        out += segment;
    }
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& [name, port] : kSpecialSchemes) {
        if (name == scheme && port >= 0) {
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    for (const auto& special : kSpecialSchemes) {
        if (special.first == scheme) {
            return true;
        }
    }
    return false;
}

std::string Url::href() const {
    std::string out = href_without_fragment();
    if (parts_.fragment) {
        out += "#" + *parts_.fragment;
    }
    return out;
}

std::string Url::href_without_fragment() const {
    std::string out = parts_.scheme + ":";
    if (parts_.host) {
        out += "//";
        // A password alone still writes the ':' and the '@', as in "//:pw@h".
        if (!parts_.username.empty() || !parts_.password.empty()) {
            out += parts_.username;
            if (!parts_.password.empty()) {
                out += ":" + parts_.password;
            }
            out.push_back('@');
        }
        out += *parts_.host;
        if (parts_.port) {
            out += ":" + std::to_string(*parts_.port);
        }
    } else if (!parts_.opaque_path && parts_.path.size() > 1 && parts_.path.front().empty()) {
        // Without "/." the path "//x" would read back as a host.
        out += "/.";
    }
    append_path(out, parts_);
    // A query that is present but empty still writes "?", unlike search(), which gives "" for it.
    if (parts_.query) {
        out += "?" + *parts_.query;
    }
    return out;
}

std::string Url::origin() const {
    if (parts_.scheme == "blob") {
        const Result<Url> inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https" ||
                      inner->scheme() == "file")) {
            return inner->origin();
        }
        return "null";
    }
    if (parts_.scheme == "file" || !is_special_scheme(parts_.scheme) || !parts_.host) {
        return "null";
    }
    return parts_.scheme + "://" + host();
}

std::string Url::protocol() const {
    return parts_.scheme + ":";
}

std::string Url::host() const {
    if (!parts_.host) {
        return "";
    }
    if (!parts_.port) {
        return *parts_.host;
    }
    return *parts_.host + ":" + std::to_string(*parts_.port);
}

std::string Url::hostname() const {
    return parts_.host.value_or("");
}

std::string Url::port() const {
    return parts_.port ? std::to_string(*parts_.port) : "";
}

std::string Url::pathname() const {
    std::string out;
    append_path(out, parts_);
    return out;
}

std::string Url::search() const {
    if (!parts_.query || parts_.query->empty()) {
        return "";
    }
    return "?" + *parts_.query;
}

std::string Url::hash() const {
    if (!parts_.fragment || parts_.fragment->empty()) {
        return "";
    }
    return "#" + *parts_.fragment;
}

}  // namespace vadm::url
