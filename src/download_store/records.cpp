#include "download_store/records.hpp"

#include <algorithm>
#include <utility>

namespace vadm {
namespace {

DownloadRecord* first_with_id(std::vector<DownloadRecord>& records, std::string_view id) {
    auto found = std::find_if(records.begin(), records.end(),
                              [id](const DownloadRecord& record) { return record.id == id; });
    return found == records.end() ? nullptr : &*found;
}

}  // namespace

void set_record_status(std::vector<DownloadRecord>& records, std::string_view id,
                       DownloadStatus status, std::optional<std::string> error) {
    if (DownloadRecord* record = first_with_id(records, id)) {
        record->status = status;
        record->error = std::move(error);
    }
}

void set_record_progress(std::vector<DownloadRecord>& records, std::string_view id,
                         std::uint64_t downloaded_bytes, std::uint64_t total_bytes,
                         double speed_bps) {
    if (DownloadRecord* record = first_with_id(records, id)) {
        record->downloaded_bytes = downloaded_bytes;
        record->total_bytes = total_bytes;
        record->speed_bps = speed_bps;
    }
}

std::optional<DownloadRecord> find_record(const std::vector<DownloadRecord>& records,
                                          std::string_view id) {
    auto found = std::find_if(records.begin(), records.end(),
                              [id](const DownloadRecord& record) { return record.id == id; });
    if (found == records.end()) {
        return std::nullopt;
    }
    return *found;
}

void remove_record(DownloadStore& store, std::string_view id) {
    std::erase_if(store.downloads, [id](const DownloadRecord& record) { return record.id == id; });
}

bool pause_interrupted_records(DownloadStore& store) {
    bool changed = false;
    for (auto& record : store.downloads) {
        if (record.status == DownloadStatus::Running) {
            record.status = DownloadStatus::Paused;
            record.speed_bps = 0.0;
            changed = true;
        }
    }
    return changed;
}

}  // namespace vadm
