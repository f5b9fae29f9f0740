/*
 * Maps each DownloadStatus to the name the store writes and back, both by a walk over the one
 * six-entry table, so the two directions agree.
 */
#include "download_store/download_record.hpp"

#include <array>

namespace vadm {
namespace {

constexpr std::array<std::pair<DownloadStatus, std::string_view>, 6> names = {{
    {DownloadStatus::Queued, "Queued"},
    {DownloadStatus::Running, "Running"},
    {DownloadStatus::Paused, "Paused"},
    {DownloadStatus::Completed, "Completed"},
    {DownloadStatus::Failed, "Failed"},
    {DownloadStatus::Cancelled, "Cancelled"},
}};

}  // namespace

std::string_view status_name(DownloadStatus status) {
    for (const auto& [value, name] : names) {
        if (value == status) {
            return name;
        }
    }
    // Reached only by a value outside the six listed, which is then written as "Queued".
    return "Queued";
}

std::optional<DownloadStatus> status_from_name(std::string_view name) {
    for (const auto& [value, known] : names) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace vadm
