/*
 * TOML reading and writing of Config through toml++. serialize_config writes the seven keys in a
 * fixed order and chooses a string form for download_dir with toml_string, which falls back to
 * escaped_basic_string. parse_config strips a byte-order mark and parses using whichever error
 * model the library was built with. It then reads the six counts through read_count before reading
 * the folder string.
 */
#include <toml++/toml.h>

#include <cstdio>
#include <optional>

#include "common/utf8.hpp"
#include "config/config_file.hpp"

namespace vadm {
namespace {

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab counts as a control byte here, so a folder name containing a tab always takes the
    // escaped form.
    return byte < 0x20 || byte == 0x7F;
}

// A TOML basic string with every character that needs it escaped.
std::string escaped_basic_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (is_control(c)) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// The form that needs no escapes where one exists: a Windows folder stays readable as
// 'D:\Downloads\VaDM'.
std::string toml_string(std::string_view text) {
    bool backslash = false;
    bool single_quote = false;
    bool double_quote = false;
    bool control = false;
    for (char c : text) {
        backslash = backslash || c == '\\';
        single_quote = single_quote || c == '\'';
        double_quote = double_quote || c == '"';
        control = control || is_control(c);
    }
    // A single-quoted literal string keeps backslashes as they are, but it cannot hold a single
    // quote or a control byte. A path such as D:\Downloads\VaDM takes this branch.
    if (backslash && !single_quote && !control) {
        return "'" + std::string(text) + "'";
    }
    // Without a backslash, a basic string needs escapes only for double quotes and controls. So
    // /home/user/VaDM is written plainly inside double quotes.
    if (!backslash && !double_quote && !control) {
        return "\"" + std::string(text) + "\"";
    }
    // The remaining cases take the fully escaped form: a backslash together with a single quote, a
    // backslash with a double quote and no single quote is still literal, and any control byte.
    return escaped_basic_string(text);
}

Result<std::uint64_t> read_count(const toml::table& table, const char* key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return Error(std::string("missing key \"") + key + "\"");
    }
    const auto* integer = node->as_integer();
    if (integer == nullptr) {
        return Error(std::string("key \"") + key + "\" is not an integer");
    }
    // TOML integers are signed 64-bit, so negatives are rejected before the cast. Every value of 0
    // or more fits in uint64_t.
    if (integer->get() < 0) {
        return Error(std::string("key \"") + key + "\" is negative");
    }
    return static_cast<std::uint64_t>(integer->get());
}

}  // namespace

Result<std::string> serialize_config(const Config& settings) {
    // This check comes first so no partial text is built; the six numeric lines cannot fail.
    if (!is_valid_utf8(settings.download_dir)) {
        return Error("download_dir is not valid UTF-8").context("Failed to serialize config");
    }
    std::string text;
    text += "default_connections = " + std::to_string(settings.default_connections) + "\n";
    text += "max_connections = " + std::to_string(settings.max_connections) + "\n";
    text += "chunk_size_mb = " + std::to_string(settings.chunk_size_mb) + "\n";
    text += "stall_timeout_secs = " + std::to_string(settings.stall_timeout_secs) + "\n";
    text += "retry_count = " + std::to_string(settings.retry_count) + "\n";
    text += "retry_delay_secs = " + std::to_string(settings.retry_delay_secs) + "\n";
    text += "download_dir = " + toml_string(settings.download_dir) + "\n";
    return text;
}

Result<Config> parse_config(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.starts_with(bom)) {
        text.remove_prefix(bom.size());
    }
    toml::table table;
#if TOML_EXCEPTIONS
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return Error(std::string(e.description()));
    }
#else
    auto parsed = toml::parse(text);
    if (!parsed) {
        return Error(std::string(parsed.error().description()));
    }
    table = std::move(parsed).table();
#endif
    Config settings;
    // counts and keys are paired by index, so their orders must match. Keys are read in file
    // order, and the first missing or invalid one is the error returned.
    std::uint64_t* counts[] = {&settings.default_connections, &settings.max_connections,
                               &settings.chunk_size_mb,       &settings.stall_timeout_secs,
                               &settings.retry_count,         &settings.retry_delay_secs};
    const char* keys[] = {"default_connections", "max_connections", "chunk_size_mb",
                          "stall_timeout_secs",  "retry_count",     "retry_delay_secs"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        auto value = read_count(table, keys[i]);
        if (!value) {
            return std::move(value).error();
        }
        *counts[i] = *value;
    }
    const toml::node* dir = table.get("download_dir");
    if (dir == nullptr) {
        return Error("missing key \"download_dir\"");
    }
    const auto* dir_text = dir->as_string();
    if (dir_text == nullptr) {
        return Error("key \"download_dir\" is not a string");
    }
    // The string is kept exactly as written, even when blank; load_config_file normalises it
    // afterwards.
    settings.download_dir = dir_text->get();
    return settings;
}

}  // namespace vadm
