/*
 * Turns a download's byte counts, speed and output path into the texts and fraction shown by the
 * download list and the details strip. progress_fraction feeds both percent_text and the progress
 * bar, so bar and percentage come from one value. build_download_row fills a list row from a
 * record, and show_download_details passes a record's counts to show_progress_details, which sets
 * the strip.
 */
#include "main/download_view.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "messages/messages.hpp"

namespace vadm {
namespace {

std::string downloaded_sizes(std::uint64_t downloaded_bytes, std::uint64_t total_bytes) {
    return format_size(downloaded_bytes) + " / " + format_size(total_bytes);
}

// speed_count drops the fraction first, so 1023.9 B/s is formatted as 1023 bytes.
std::string speed_per_second(double speed_bps) {
    return format_size(speed_count(speed_bps)) + "/s";
}

}  // namespace

float progress_fraction(std::uint64_t downloaded_bytes, std::uint64_t total_bytes) {
    if (total_bytes == 0) {
        return 0.0F;
    }
    // Counts convert to float separately; 50 of 200 gives 0.25, and 300 of 200 gives 1.5, which
    // the cap turns into 1.
    const float fraction = static_cast<float>(downloaded_bytes) / static_cast<float>(total_bytes);
    return std::min(fraction, 1.0F);
}

std::string percent_text(float fraction) {
    const float percent = fraction * 100.0F;
    return fixed_decimals(static_cast<double>(percent), 1) + "%";
}

std::uint64_t speed_count(double speed_bps) {
    // NaN must be caught by isnan: every comparison with NaN is false, so the <= test alone would
    // let it through to a cast whose result is undefined.
    if (std::isnan(speed_bps) || speed_bps <= 0.0) {
        return 0;
    }
    // 2^64 is exact as a double; anything from there on does not fit.
    constexpr double beyond = 18446744073709551616.0;
    // Converting a double at or above 2^64 to uint64_t is undefined, hence the clamp; 2^64 - 1 is
    // not a double, so >= beyond is the exact boundary.
    if (speed_bps >= beyond) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(speed_bps);
}

std::string output_file_name(const std::string& output_file) {
    const std::filesystem::path path(output_file);
    // The components after any root; "." and the empty one a trailing separator leaves stand
    // for nothing.
    std::filesystem::path last;
    // relative_path leaves out a root such as "/", so "/" alone yields no part;
    // "downloads/file.bin/" yields "downloads", "file.bin" and an empty part, leaving "file.bin".
    for (const std::filesystem::path& part : path.relative_path()) {
        if (!part.empty() && part != ".") {
            last = part;
        }
    }
    // A final ".." names no file, so "a/.." shows whole, while "a/../b" shows "b".
    if (last.empty() || last == "..") {
        return output_file;
    }
    return to_valid_utf8(last.string());
}

ui::DownloadRowData build_download_row(const DownloadRecord& record) {
    const float fraction = progress_fraction(record.downloaded_bytes, record.total_bytes);
    ui::DownloadRowData row;
    row.downloaded = downloaded_sizes(record.downloaded_bytes, record.total_bytes);
    row.file_name = output_file_name(record.output_file);
    row.id = record.id;
    row.percent = percent_text(fraction);
    row.progress = fraction;
    row.speed = speed_per_second(record.speed_bps);
    row.status = std::string(status_name(record.status));
    return row;
}

void show_progress_details(ui::MainWindow& window, std::uint64_t downloaded_bytes,
                           std::uint64_t total_bytes, double speed_bps) {
    const float fraction = progress_fraction(downloaded_bytes, total_bytes);
    window.set_progress(fraction);
    window.set_percent_text(percent_text(fraction));
    window.set_downloaded_text("Downloaded: " + downloaded_sizes(downloaded_bytes, total_bytes));
    window.set_speed_text("Speed: " + speed_per_second(speed_bps));
}

void show_download_details(ui::MainWindow& window, const DownloadRecord& record) {
    show_progress_details(window, record.downloaded_bytes, record.total_bytes, record.speed_bps);
}

void clear_download_details(ui::MainWindow& window) {
    window.set_progress(0.0F);
    window.set_percent_text("No download selected");
    window.set_downloaded_text("Downloaded: 0 B / 0 B");
    window.set_speed_text("Speed: 0 B/s");
}

}  // namespace vadm
