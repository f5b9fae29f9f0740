#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/config.hpp"
#include "runtime/task.hpp"

namespace vadm {

// "config.toml" in the data folder; "Could not find config directory" without one.
[[nodiscard]] Result<std::filesystem::path> config_file_path();

// The seven lines of "config.toml" for exactly these values (no normalising): each key, " = "
// and its value, then a line feed. download_dir goes in single quotes when it has a backslash
// and no single quote or control character, in double quotes when it has no backslash, double
// quote or control character, and otherwise as an escaped basic string. Fails only on a
// download_dir that is not valid UTF-8.
[[nodiscard]] Result<std::string> serialize_config(const Config& settings);

// The settings of a TOML document whose top-level table holds the seven keys, the six numbers
// as non-negative integers and download_dir as a string; other keys are ignored. A leading
// byte-order mark is skipped. Not normalised.
[[nodiscard]] Result<Config> parse_config(std::string_view text);

// Reads the settings at start-up and normalises them. A missing file is created with the
// defaults; a file that cannot be parsed is overwritten with them, without a message. File
// work runs on the blocking pool.
[[nodiscard]] rt::Task<Result<Config>> load_config();

// Normalises the settings and writes them as the whole file, through a temporary file, with
// the data folder created owner-only when it is missing. File work runs on the blocking pool.
[[nodiscard]] rt::Task<Result<void>> save_config(const Config& settings);

// The blocking parts of load_config and save_config, for callers already on the blocking pool.
[[nodiscard]] Result<Config> load_config_file();
[[nodiscard]] Result<void> save_config_file(const Config& settings);

}  // namespace vadm
