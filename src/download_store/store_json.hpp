#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "download_store/download_record.hpp"

namespace vadm {

// The text of "downloads.json": one object whose key "downloads" holds the records, each with
// its nine keys in field order, pretty-printed with two spaces per level and no final
// newline. speed_bps is the shortest text that reads back as the same value, with ".0" on a
// whole number (0 is 0.0); a non-finite speed is null. Bytes of a text field that are not
// valid UTF-8 are written as U+FFFD.
[[nodiscard]] Result<std::string> serialize_download_store(const DownloadStore& store);

// Reads that text, and the other forms a store may take: the top level as an object with
// "downloads" or as an array holding only the list; each record as an object in any key order
// or as an array of 7 to 9 values in field order (error and request_headers may be left out);
// a status as its name or as an object {name: null}. A key given twice, an unknown status, a
// speed that is no number, a leading byte-order mark, or anything but white space after the
// value is an error.
[[nodiscard]] Result<DownloadStore> parse_download_store(std::string_view text);

}  // namespace vadm
