#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download_store/download_record.hpp"

namespace vadm {

// In-memory operations on the list, for a holder of the store's lock; none of them saves.
// Ids compare as exact texts.

// The first record with that id gets the status and the given error (none clears it).
void set_record_status(RecordList& records, std::string_view id, DownloadStatus status,
                       std::optional<std::string> error);

// The first record with that id gets the three progress fields.
void set_record_progress(RecordList& records, std::string_view id, std::uint64_t downloaded_bytes,
                         std::uint64_t total_bytes, double speed_bps);

// A copy of the first record with that id.
[[nodiscard]] std::optional<DownloadRecord> find_record(const RecordList& records,
                                                        std::string_view id);

// Removes every record with that id; the others keep their order.
void remove_record(DownloadStore& store, std::string_view id);

// Start-up recovery of downloads cut off by the end of the last run: every "Running" record
// becomes "Paused" with speed 0, its other fields kept. True when any record changed.
bool pause_interrupted_records(DownloadStore& store);

}  // namespace vadm
