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

}  // namespace vadm
