#pragma once

#include <cstdint>
#include <string>

#include "download_store/download_record.hpp"
#include "ui/download_row_data.hpp"
#include "ui/main_window.hpp"

namespace vadm {

// How far a download has come, 0 to 1: 0 while the size is unknown, otherwise the two counts
// as 32-bit floats divided and capped at 1 (a server may send more than it announced).
[[nodiscard]] float progress_fraction(std::uint64_t downloaded_bytes, std::uint64_t total_bytes);

// The fraction in percent with one decimal, as in "42.5%".
[[nodiscard]] std::string percent_text(float fraction);

// A speed as a whole count of bytes per second: the fraction dropped, NaN and negative speeds
// 0, speeds beyond the 64-bit range the largest count.
[[nodiscard]] std::uint64_t speed_count(double speed_bps);

// The name a row shows: the last component of the output path. A path without one (empty, a
// root, ending in "..") shows whole; bytes that are no UTF-8 become U+FFFD.
[[nodiscard]] std::string output_file_name(const std::string& output_file);

[[nodiscard]] ui::DownloadRowData build_download_row(const DownloadRecord& record);

// Fills the details strip from the record: progress, percent, downloaded and speed texts, in
// that order. Status, error and name are not part of the strip.
void show_download_details(ui::MainWindow& window, const DownloadRecord& record);

// The same four values from bare counts, as a progress event carries them.
void show_progress_details(ui::MainWindow& window, std::uint64_t downloaded_bytes,
                           std::uint64_t total_bytes, double speed_bps);

// The strip with no download selected.
void clear_download_details(ui::MainWindow& window);

}  // namespace vadm
