#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/request_headers.hpp"

namespace vadm {

enum class DownloadStatus { Queued, Running, Paused, Completed, Failed, Cancelled };

// The status as the store writes it and the window compares it: "Queued", "Running", ...
[[nodiscard]] std::string_view status_name(DownloadStatus status);
[[nodiscard]] std::optional<DownloadStatus> status_from_name(std::string_view name);

// One entry of the download list, fields in file order.
struct DownloadRecord {
    std::string id;
    std::string url;
    std::string output_file;
    DownloadStatus status = DownloadStatus::Queued;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    double speed_bps = 0.0;
    std::optional<std::string> error;
    RequestHeaders request_headers;

    friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;
};

}  // namespace vadm
