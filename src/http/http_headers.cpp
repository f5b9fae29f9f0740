/*
 * Keeps header fields as an ordered list of name/value pairs with ASCII-case-insensitive name
 * lookup, and turns a download's raw header pairs into what requests carry. filter_request_headers
 * trims the pairs, then drops empty ones and names on kDropped. apply_request_headers keeps only
 * pairs with a token name and a value free of forbidden control bytes, gathers them in a fresh
 * HeaderMap and hands it to replace, which removes the target's fields under those names before
 * appending the new ones. Lookups scan the list, so get and contains see the first match in
 * insertion order.
 */
#include "http/http_headers.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include "common/text.hpp"

namespace vadm::http {
namespace {

// Only A to Z are folded; bytes above 0x7F pass unchanged, so names that differ in non-ASCII
// letters never match.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compared in place: a lookup in a long list must not allocate for every entry.
bool same_name(std::string_view a, std::string_view b) {
    // The size check comes first so std::equal never reads past the end of b; "Accept" and
    // "Accepts" fail here without comparing a letter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

// A char passed in from is_valid_header_name converts to unsigned char, so bytes from 0x80 up fall
// outside every range and match nothing in the extra set.
bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Names that would disturb the transfer, and proxy credentials: no proxy is ever used, so
// they could only reach the origin server (and whatever host it redirects to).
constexpr std::array<std::string_view, 7> kDropped = {"host",
                                                      "content-length",
                                                      "connection",
                                                      "range",
                                                      "accept-encoding",
                                                      "transfer-encoding",
                                                      "proxy-authorization"};

}  // namespace

// Duplicates are kept: appending "Accept" twice gives two entries, and get returns the first.
void HeaderMap::append(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
}

// A name that is not present leaves the map unchanged.
void HeaderMap::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& entry) { return same_name(entry.first, name); });
}

void HeaderMap::replace(HeaderMap collection) {
    // A request's own headers go on an empty map: nothing to remove, no set to build.
    if (!entries_.empty() && !collection.entries_.empty()) {
        // The collection's names are lowered into a hash set once, so each entry of this map costs
        // one lowercase copy and one lookup rather than a scan of the collection.
        std::unordered_set<std::string> names;
        names.reserve(collection.entries_.size());
        for (const auto& [name, value] : collection.entries_) {
            names.insert(ascii_lower(name));
        }
        // Erasing happens before the move, so every value the collection repeats under one name
        // survives: [A:1, B:2] replaced with [a:3, a:4] becomes [B:2, a:3, a:4].
        std::erase_if(entries_,
                      [&](const Entry& entry) { return names.contains(ascii_lower(entry.first)); });
    }
    entries_.reserve(entries_.size() + collection.entries_.size());
    // The collection was taken by value, so its strings are moved in rather than copied.
    std::move(collection.entries_.begin(), collection.entries_.end(), std::back_inserter(entries_));
}

bool HeaderMap::contains(std::string_view name) const {
    return get(name).has_value();
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
    for (const auto& [entry_name, value] : entries_) {
        if (same_name(entry_name, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

// An empty name is rejected; "X-Token" passes, "X Token" fails on the space.
bool is_valid_header_name(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(c); });
}

// An empty value passes, since all_of over nothing is true; "a\tb" passes, "a\r\nb" fails on the
// CR.
bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

RequestHeaders filter_request_headers(const RequestHeaders& headers) {
    RequestHeaders kept;
    for (const auto& [raw_name, raw_value] : headers) {
        std::string name = trim(raw_name);
        std::string value = trim(raw_value);
        // The check comes after trimming, so a value that trims to nothing is dropped too.
        if (name.empty() || value.empty()) {
            continue;
        }
        // Compared through a lowered copy, so "Content-Length" and "CONTENT-LENGTH" are both
        // dropped.
        const std::string lower = ascii_lower(name);
        if (std::find(kDropped.begin(), kDropped.end(), lower) != kDropped.end()) {
            continue;
        }
        kept.emplace_back(std::move(name), std::move(value));
    }
    return kept;
}

// Invalid pairs are skipped one by one, so the valid ones still replace their names; when all are
// invalid the empty collection leaves target unchanged.
void apply_request_headers(HeaderMap& target, const RequestHeaders& headers) {
    HeaderMap collection;
    for (const auto& [name, value] : headers) {
        if (is_valid_header_name(name) && is_valid_header_value(value)) {
            collection.append(name, value);
        }
    }
    target.replace(std::move(collection));
}

}  // namespace vadm::http
