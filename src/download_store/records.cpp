/*
 * Edits and queries on the list that reach a record through RecordList's id index. Each touches
 * only the first record with the id, and a missing id changes nothing and gives none.
 */
#include "download_store/records.hpp"

#include <utility>

namespace vadm {

void set_record_status(RecordList& records, std::string_view id, DownloadStatus status,
                       std::optional<std::string> error) {
    if (DownloadRecord* record = records.find(id)) {
        record->status = status;
        // The error is moved in, so a status set without one clears an earlier message.
        record->error = std::move(error);
    }
}

void set_record_progress(RecordList& records, std::string_view id, std::uint64_t downloaded_bytes,
                         std::uint64_t total_bytes, double speed_bps) {
    if (DownloadRecord* record = records.find(id)) {
        record->downloaded_bytes = downloaded_bytes;
        record->total_bytes = total_bytes;
        record->speed_bps = speed_bps;
    }
}

std::optional<DownloadRecord> find_record(const RecordList& records, std::string_view id) {
    if (const DownloadRecord* record = records.find(id)) {
        return *record;
    }
    return std::nullopt;
}

void remove_record(DownloadStore& store, std::string_view id) {
    // This goes through erase_if, which rebuilds all three indexes whenever a record is removed.
    store.downloads.erase_if([id](const DownloadRecord& record) { return record.id == id; });
}

bool pause_interrupted_records(DownloadStore& store) {
    bool changed = false;
    for (auto& record : store.downloads) {
        if (record.status == DownloadStatus::Running) {
            record.status = DownloadStatus::Paused;
            // No job runs after a restart, so the speed is zeroed. The byte counts stay as they
            // were.
            record.speed_bps = 0.0;
            changed = true;
        }
    }
    return changed;
}

}  // namespace vadm
