#pragma once

#include <string>

namespace vadm::ui {

// One entry of the window's download list, as the shell builds it from a download record.
struct DownloadRowData {
    std::string downloaded;  // downloaded size, " / ", total size
    std::string file_name;   // last path component of the output file
    std::string id;
    std::string percent;    // one decimal and a "%" sign
    float progress = 0.0F;  // 0 to 1
    std::string speed;      // size per second, "/s" appended
    std::string status;     // "Queued", "Running", "Paused", "Completed", "Failed", "Cancelled"

    friend bool operator==(const DownloadRowData&, const DownloadRowData&) = default;
};

}  // namespace vadm::ui
