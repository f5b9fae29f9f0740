#pragma once

#include <string>
#include <string_view>

namespace vadm::http {

// The standard reason phrase of a status code ("Not Found" for 404); empty for a code that
// has none. HTTP/2 carries no phrase on the wire, so every text comes from this table.
[[nodiscard]] std::string_view reason_phrase(long code);

// The status as messages show it: the three-digit code, a blank and the reason phrase
// ("206 Partial Content"); the code alone when it has no phrase.
[[nodiscard]] std::string status_text(long code);

}  // namespace vadm::http
