#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vadm {

// How a value that does not fit is named in a message: its kind, and the value itself where
// it is short ("null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map").
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

}  // namespace vadm
