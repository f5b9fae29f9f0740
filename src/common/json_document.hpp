#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vadm {

// A parsed JSON text. The value alone would lose a key that occurs twice in one object (the
// later value replaces the earlier), so the first such key is kept beside it. Only the first:
// every reader refuses a text that repeats a key, and noting each repeat (let alone where it
// sits) made a text of repeats cost hundreds of times its size.
struct JsonDocument {
    nlohmann::json value;
    // The first key, in the order of the text, met again in the object that holds it.
    std::optional<std::string> first_repeated_key;
};

// The deepest nesting of arrays and objects read; the outermost container is level 1. Every
// layout read here is a few levels deep. Without a bound a text of brackets alone costs about
// 200 bytes per byte and seconds of a worker; with it a deeper text is refused where it
// crosses the bound, before the rest is read.
inline constexpr std::size_t json_depth_limit = 64;

// The events of a JSON text, as the library's reader gives them.
using JsonEvents = nlohmann::json_sax<nlohmann::json>;

// Reads exactly one JSON value with nothing but white space around it, nested at most
// json_depth_limit levels, without a leading byte-order mark, handing each of its parts to
// `events` as it is read; nothing of the value is built here. A reader of its own can keep
// only what it needs. `events` must not stop the reading (its calls return true) and is never
// told of a parse error. The error's message is the reader's description of the fault and,
// for a syntax fault, where it lies.
[[nodiscard]] Result<void> read_json_events(std::string_view text, JsonEvents& events);

// Builds the whole value, read as read_json_events reads it.
[[nodiscard]] Result<JsonDocument> parse_json_document(std::string_view text);

}  // namespace vadm
