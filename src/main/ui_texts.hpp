#pragma once

#include <string>
#include <string_view>

namespace vadm {

// Appends one line to the log, in place (the window's log rule): the line alone while the log
// holds only white space, otherwise the log unchanged, a line break and the line. The log has
// no length limit.
void append_log_line_to(std::string& log, std::string_view line);

// The confirmation form's category for a file name, by its ending after full Unicode
// lower-casing: "Programs", "Videos", "Music", "Documents", "Archives" or "General".
[[nodiscard]] std::string file_category(std::string_view name);

}  // namespace vadm
