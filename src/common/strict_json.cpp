/*
 * Strict JSON parsing plus typed readers that turn a wrong JSON type into an error message.
 * parse_json_strictly relies on parse_json_document, which returns the parsed value together with
 * the first repeated key it met. A parse error or a repeated key becomes an Error. Each json_*
 * reader checks a single type and builds its message from json_type_words.
 */
#include "common/strict_json.hpp"

#include <string>
#include <utility>

#include "common/json_document.hpp"

namespace vadm {

Result<nlohmann::json> parse_json_strictly(std::string_view text) {
    auto document = parse_json_document(text);
    if (!document) {
        return std::move(document).error();
    }
    // Only the first repeated key is named. For example, {"a":1,"a":2} fails with duplicate key
    // "a" even though the text parsed.
    if (document->first_repeated_key) {
        return Error("duplicate key \"" + *document->first_repeated_key + "\"");
    }
    return std::move(document->value);
}

Result<std::uint64_t> json_unsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // A signed integer of 0 or more is accepted as well. So 5 stored as signed passes, while -1
    // falls through to the error, which then reads "found a negative integer".
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return Error(std::string("expected an unsigned integer, found ") + json_type_words(value));
}

Result<std::string> json_string(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return Error(std::string("expected a string, found ") + json_type_words(value));
}

Result<bool> json_bool(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return Error(std::string("expected true or false, found ") + json_type_words(value));
}

const char* json_type_words(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::number_integer:
            // Only a signed integer can be below zero, so these words tell the reader why a value
            // like -3 failed json_unsigned.
            return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
        case nlohmann::json::value_t::number_unsigned:
            return "an integer";
        case nlohmann::json::value_t::number_float:
            return "a floating-point number";
        default:
            return "an unknown value";
    }
}

}  // namespace vadm
