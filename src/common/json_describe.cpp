/*
 * Names a JSON value's kind for messages, with the value's own text for scalars but not for arrays
 * or objects.
 */
#include "common/json_describe.hpp"

namespace vadm {

std::string describe_json_value(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            // dump() keeps the quotes and escapes, so a string shows as "string \"x\"".
            return "string " + value.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            // Binary and discarded values fall here.
            return "value";
    }
}

}  // namespace vadm
