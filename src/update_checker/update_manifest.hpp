#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vadm::update_checker {

// The update server's answer. Only `latest_version` is used; the rest is read so that a
// malformed answer is refused as a whole.
struct UpdateManifest {
    std::string latest_version;
    std::optional<std::string> release_date;
    std::string download_url;
    std::optional<std::string> release_notes_url;
    std::optional<bool> mandatory;
    std::optional<std::vector<std::string>> notes;

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// Reads the manifest from a JSON object with these keys (others are skipped; a key repeated
// anywhere, a missing required field or a value of the wrong type is refused) or from a JSON
// array of exactly the six values in field order. JSON null counts as absent.
[[nodiscard]] Result<UpdateManifest> read_update_manifest(std::string_view body);

}  // namespace vadm::update_checker
