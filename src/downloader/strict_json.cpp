/*
 * Parses JSON text and rejects any object that repeats a key, which nlohmann::json's parser would
 * otherwise accept by keeping only one of the values. A parser callback keeps one set of seen keys
 * for each object still open, and the first repeat it finds becomes the error once parsing ends.
 * The remaining functions read one typed value from the result, and each failure names the type
 * found (json_type_words).
 */
#include "downloader/strict_json.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vadm {

Result<nlohmann::json> parse_json_strictly(std::string_view text) {
    // One key set per open object, innermost last, so {"a":{"a":1}} passes while {"a":1,"a":2}
    // fails.
    std::vector<std::set<std::string>> open_objects;
    // Only the first repeat is kept; later ones do not replace it.
    std::optional<std::string> duplicate;
    auto watch = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
                open_objects.emplace_back();
                break;
            case Event::object_end:
                if (!open_objects.empty()) {
                    open_objects.pop_back();
                }
                break;
            case Event::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        // Returning true keeps every value, so a repeat does not stop the parse and syntax errors
        // are still reported first.
        return true;
    };
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text.begin(), text.end(), watch);
    } catch (const nlohmann::json::exception& e) {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at ..." reads better without the tag.
        if (!what.empty() && what.front() == '[') {
            if (auto end = what.find("] "); end != std::string::npos) {
                // end + 2 also removes the space after the bracket.
                what.erase(0, end + 2);
            }
        }
        return Error(what);
    }
    if (duplicate) {
        return Error("duplicate key \"" + *duplicate + "\"");
    }
    return value;
}

Result<std::uint64_t> json_unsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // Also accepts non-negative values of the signed integer type, so 5 is read whichever type
    // holds it; -1 falls through to the error and is named "a negative integer".
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    // A float such as 3.0 is refused here as "a floating-point number".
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
            return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
        case nlohmann::json::value_t::number_unsigned:
            return "an integer";
        case nlohmann::json::value_t::number_float:
            return "a floating-point number";
        default:
            // Reached by the value types not named above.
            return "an unknown value";
    }
}

}  // namespace vadm
