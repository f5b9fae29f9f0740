/*
 * Default settings, and the lower limits applied to settings that are loaded or edited. The
 * default folder comes from the platform Downloads folder, otherwise the working folder. It passes
 * through to_valid_utf8, so serialize_config can accept it.
 */
#include "config/config.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/folders.hpp"

namespace vadm {
namespace {

std::string path_text(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

}  // namespace

std::string default_download_dir() {
    if (auto downloads = platform::downloads_folder()) {
        return path_text(*downloads / "VaDM");
    }
    std::error_code error;
    auto here = std::filesystem::current_path(error);
    if (!error) {
        return path_text(here / "VaDM");
    }
    return path_text(std::filesystem::path(".") / "VaDM");
}

Config default_config() {
    Config settings;
    settings.download_dir = default_download_dir();
    return settings;
}

Config normalize_config(Config settings) {
    if (is_blank(settings.download_dir)) {
        settings.download_dir = default_download_dir();
    }
    settings.default_connections = std::max<std::uint64_t>(settings.default_connections, 1);
    // This must run after default_connections is raised. So values 0 and 0 become 1 and 1, and
    // default 40 with max 32 raises max to 40.
    settings.max_connections = std::max(settings.max_connections, settings.default_connections);
    settings.chunk_size_mb = std::max<std::uint64_t>(settings.chunk_size_mb, 1);
    settings.stall_timeout_secs = std::max<std::uint64_t>(settings.stall_timeout_secs, 3);
    settings.retry_count = std::max<std::uint64_t>(settings.retry_count, 1);
    settings.retry_delay_secs = std::max<std::uint64_t>(settings.retry_delay_secs, 1);
    return settings;
}

}  // namespace vadm
