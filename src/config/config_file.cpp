/*
 * Locating, reading and writing config.toml. load_config_file and save_config_file do the file
 * work synchronously; load_config and save_config only move that work onto the blocking pool.
 * Loading parses and normalises an existing file. When the file is absent, or parsing fails,
 * loading saves the defaults and returns them.
 */
#include "config/config_file.hpp"

#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/text_file.hpp"
#include "runtime/blocking.hpp"

namespace vadm {

Result<std::filesystem::path> config_file_path() {
    auto folder = platform::data_folder();
    if (!folder) {
        return Error("Could not find config directory");
    }
    return *folder / "config.toml";
}

Result<void> save_config_file(const Config& settings) {
    auto path = config_file_path();
    if (!path) {
        return std::move(path).error();
    }
    // The parent folder is created owner-only before writing, so a first save on a fresh system
    // has a place to write to.
    if (path->has_parent_path()) {
        if (auto made = platform::create_private_folders(path->parent_path()); !made) {
            return std::move(made).error();
        }
    }
    // Normalising before serialising means the file never holds values below the limits, whatever
    // the caller passed.
    auto text = serialize_config(normalize_config(settings));
    if (!text) {
        return std::move(text).error();
    }
    if (auto written = platform::write_private_file(*path, *text); !written) {
        return std::move(written).error().context("Failed to write config file: " + path->string());
    }
    return {};
}

Result<Config> load_config_file() {
    auto path = config_file_path();
    if (!path) {
        return std::move(path).error();
    }
    // A file that is there but cannot be looked at is a read failure, never a missing file
    // that the defaults would then replace.
    if (platform::path_state(*path) != platform::PathState::absent) {
        auto text = platform::read_text_file(*path);
        if (!text) {
            return std::move(text).error().context("Failed to read config file: " + path->string());
        }
        // A parse error is not returned. Control falls through to the defaults below, which are
        // written over the file.
        if (auto parsed = parse_config(*text)) {
            return normalize_config(std::move(parsed).value());
        }
    }
    // No file, or one that cannot be parsed: the defaults, written over it.
    Config defaults = default_config();
    if (auto saved = save_config_file(defaults); !saved) {
        return std::move(saved).error();
    }
    return defaults;
}

rt::Task<Result<Config>> load_config() {
    return rt::run_blocking([] { return load_config_file(); });
}

rt::Task<Result<void>> save_config(const Config& settings) {
    // settings is captured by value, so the blocking job does not rely on the caller's reference
    // once the coroutine suspends.
    return rt::run_blocking([settings] { return save_config_file(settings); });
}

}  // namespace vadm
