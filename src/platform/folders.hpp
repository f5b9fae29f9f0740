#pragma once

#include <filesystem>
#include <optional>

namespace vadm::platform {

// The per-user folder for application settings and data: $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config. Nothing when neither gives an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> config_home();

// The folder that holds "config.toml" and "downloads.json": vastrel_download_manager in the
// config home.
[[nodiscard]] std::optional<std::filesystem::path> data_folder();

// The user's Downloads folder: XDG_DOWNLOAD_DIR of <config home>/user-dirs.dirs (with $HOME
// expanded) when it is set there, else $HOME/Downloads. Nothing when HOME is unset.
[[nodiscard]] std::optional<std::filesystem::path> downloads_folder();

}  // namespace vadm::platform
