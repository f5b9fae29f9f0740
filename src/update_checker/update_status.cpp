/*
 * Maps a finished check to one of three status texts, the error case first. An update reads like
 * "Update available: 0.1.0 → v0.2.0", with the latest text as received.
 */
#include "update_checker/update_status.hpp"

namespace vadm::update_checker {

std::string update_available_text(std::string_view current, std::string_view latest) {
    return "Update available: " + std::string(current) + " \u2192 " + std::string(latest);
}

std::string up_to_date_text() {
    return "VaDM is up to date.";
}

std::string update_error_text(const Error& error) {
    return "Could not check for updates: " + error.message();
}

std::string update_status_text(const Result<UpdateCheckResult>& outcome) {
    if (!outcome) {
        return update_error_text(outcome.error());
    }
    if (outcome->update_available) {
        return update_available_text(outcome->current_version, outcome->latest_version);
    }
    return up_to_date_text();
}

}  // namespace vadm::update_checker
