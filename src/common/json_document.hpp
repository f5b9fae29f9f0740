#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vadm {

// Where a value sits in a document: object keys and array indexes (in decimal), from the root.
using JsonPath = std::vector<std::string>;

// A parsed JSON text. The value alone would lose a key that occurs twice in one object (the
// later value replaces the earlier), so the objects in which that happened are kept beside it.
struct JsonDocument {
    // A key met again in the object at `path`.
    struct RepeatedKey {
        JsonPath path;
        std::string key;
    };

    nlohmann::json value;
    // The first repeated key of each object that has one, by the object's path.
    std::map<JsonPath, std::string> repeated_keys;
    // Every repeat of a key, in the order the text holds them.
    std::vector<RepeatedKey> repeats;
};

// The deepest nesting of arrays and objects read; the outermost container is level 1. Every
// layout read here is a few levels deep. Without a bound a text of brackets alone costs about
// 200 bytes per byte and seconds of a worker; with it a deeper text is refused where it
// crosses the bound, before the rest is read.
inline constexpr std::size_t json_depth_limit = 64;

// Reads exactly one JSON value with nothing but white space around it, nested at most
// json_depth_limit levels, without a leading byte-order mark. The error's message is the
// reader's description of the fault and, for a syntax fault, where it lies.
[[nodiscard]] Result<JsonDocument> parse_json_document(std::string_view text);

}  // namespace vadm
