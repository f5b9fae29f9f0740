#pragma once

#include <cstdint>
#include <string>

namespace vadm {

// The transfer settings, in the order of their keys in "config.toml".
struct Config {
    std::uint64_t default_connections = 8;
    std::uint64_t max_connections = 32;
    std::uint64_t chunk_size_mb = 4;
    std::uint64_t stall_timeout_secs = 20;
    std::uint64_t retry_count = 5;
    std::uint64_t retry_delay_secs = 2;
    std::string download_dir;

    friend bool operator==(const Config&, const Config&) = default;
};

// The user's Downloads folder joined with "VaDM"; without one, the working folder joined with
// "VaDM"; without that, "./VaDM". Creates nothing.
[[nodiscard]] std::string default_download_dir();

// The defaults: 8, 32, 4, 20, 5, 2 and default_download_dir().
[[nodiscard]] Config default_config();

// Applies the lower limits, in field order after download_dir: at least 1 connection (and
// max_connections at least default_connections), 1 MiB chunks, a 3-second stall limit, 1 try,
// 1 second between tries; a blank download_dir becomes the default folder. No upper limits.
[[nodiscard]] Config normalize_config(Config settings);

}  // namespace vadm
