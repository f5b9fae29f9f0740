/*
 * Resolves the per-user configuration, data and Downloads folders from the environment.
 * config_home prefers an absolute XDG_CONFIG_HOME over HOME, and data_folder builds on it.
 * downloads_folder reads user-dirs.dirs in that config home, expands $HOME, and falls back to
 * HOME/Downloads.
 */
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/folders.hpp"

namespace vadm::platform {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// A relative or empty value counts as unset, so a relative XDG_CONFIG_HOME falls through to HOME.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    auto value = env(name);
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs file: a shell assignment of a double
// quoted text that is "$HOME/..." or an absolute path, with backslash escapes.
std::optional<std::filesystem::path> read_user_download_dir(const std::filesystem::path& file,
                                                            const std::string& home) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view rest(line);
        // Leading blanks are skipped so an indented assignment still matches; a line starting with
        // # never does.
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
        if (!rest.starts_with(key)) {
            continue;
        }
        rest.remove_prefix(key.size());
        // An unquoted value is skipped, and so is a lone quote.
        if (rest.size() < 2 || rest.front() != '"') {
            continue;
        }
        rest.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // A backslash takes the next character literally, so \" does not end the value; a
            // final lone backslash is kept.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed) {
            continue;
        }
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // substr(5) drops the five characters of $HOME: with home /home/u, "$HOME/Downloads"
            // becomes "/home/u/Downloads".
            value = home + value.substr(5);
        }
        // A value still relative after expansion, such as "$HOMEDIR" or an empty one, is ignored.
        if (!value.empty() && value.front() == '/') {
            found = std::filesystem::path(value);  // a later line overrides an earlier one
        }
    }
    return found;
}

}  // namespace

std::optional<std::filesystem::path> config_home() {
    if (auto xdg = absolute_env("XDG_CONFIG_HOME")) {
        return xdg;
    }
    if (auto home = absolute_env("HOME")) {
        return *home / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_folder() {
    if (auto config = config_home()) {
        return *config / "vastrel_download_manager";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> downloads_folder() {
    // Here HOME is taken as given, even relative, and its absence gives nothing even when
    // XDG_CONFIG_HOME is set.
    auto home = env("HOME");
    if (!home) {
        return std::nullopt;
    }
    if (auto config = config_home()) {
        if (auto dir = read_user_download_dir(*config / "user-dirs.dirs", *home)) {
            return dir;
        }
    }
    return std::filesystem::path(*home) / "Downloads";
}

}  // namespace vadm::platform
