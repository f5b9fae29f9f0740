#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/result.hpp"
#include "update_checker/update_check.hpp"

namespace vadm::update_checker {

// The status-line texts of the check's three outcomes. The latest version is shown exactly
// as the server wrote it; of an error only the outermost sentence is shown.
[[nodiscard]] std::string update_available_text(std::string_view current, std::string_view latest);
[[nodiscard]] std::string up_to_date_text();
[[nodiscard]] std::string update_error_text(const Error& error);

// The text for a finished check, whichever way it went.
[[nodiscard]] std::string update_status_text(const Result<UpdateCheckResult>& outcome);

}  // namespace vadm::update_checker
