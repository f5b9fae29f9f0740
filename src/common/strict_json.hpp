#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vadm {

// Parses text that holds one JSON value followed only by white space. Unlike the library's
// own reader it refuses an object that names a key twice: which of two values would count is
// a guess, and our files are never written that way.
[[nodiscard]] Result<nlohmann::json> parse_json_strictly(std::string_view text);

// A field's value of the expected type, or an error that says what was found instead.
// Unsigned integers are plain JSON integers; 1.0 or -1 are not.
[[nodiscard]] Result<std::uint64_t> json_unsigned(const nlohmann::json& value);
[[nodiscard]] Result<std::string> json_string(const nlohmann::json& value);
[[nodiscard]] Result<bool> json_bool(const nlohmann::json& value);

// The JSON type of a value in words, for error texts ("a string", "null", ...).
[[nodiscard]] const char* json_type_words(const nlohmann::json& value);

}  // namespace vadm
