#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vadm {

// The file name a download without an output name gets: the last non-blank segment of the
// URL's path, still percent-encoded as the parser left it, cut at its first "?" and then at
// its first "#"; "download.bin" when nothing usable remains. A text that does not parse as a
// URL is the error "Invalid URL" over the parser's error. A segment of "." or ".." (possible
// only in a path the parser keeps opaque) is no file name either, so that a name taken from a
// URL never leads out of the download folder.
[[nodiscard]] Result<std::string> file_name_from_url(std::string_view url);

// `path` itself when neither a file nor its resume metadata is there; otherwise the first of
// "stem (1).ext" to "stem (9999).ext" beside it for which neither exists, and after those the
// current millisecond stamp in place of the number, not checked. The stem is the name without its
// last extension (".profile" is all stem; "download" when the name is missing or no valid
// text); an empty or invalid extension is left out. A numbered name that would pass the length
// an output's name may have (see requested_output_path) has its stem shortened to fit.
// Blocking: it asks the file system.
[[nodiscard]] std::filesystem::path unique_output_path(const std::filesystem::path& path);

// The path a new download asks for, before names taken by others are looked at: a given
// output name that is not blank (trimmed) is used as written when it is absolute or has a
// folder part, and otherwise joined to the download folder; without one, the name comes from
// the URL (file_name_from_url) in the download folder. Control characters are dropped from
// the given name and the folder first (a name left blank counts as none): a U+0000 would cut
// the path short where the file system takes it, so that the existence checks and the job's
// open could name another file than the record. A file name too long for the output and its
// companion files (".vdm.json", ".vdm.json.tmp") to fit the file systems' 255 bytes is
// shortened to 242 bytes: the stem is cut at a character boundary and the extension kept,
// unless the extension alone would not fit, when the name is cut as a whole.
[[nodiscard]] Result<std::filesystem::path> requested_output_path(
    std::string_view download_dir, std::string_view url,
    const std::optional<std::string>& output_name);

// Whether another unfinished download (a record neither completed nor cancelled) uses the
// path, given as a record's text (path_text).
using PathInUse = std::function<bool(const std::string& path)>;

// The path a new download gets: a path another unfinished download uses (`in_use`; none when
// it is empty), a path where anything exists (a file with its resume metadata beside it too:
// only the record that made a file continues it, never a new download) and a name ending in
// ".vdm.json" or ".vdm.json.tmp" (the engine's companion names) are replaced by a numbered
// name as unique_output_path makes them, passing over the numbered names in use too.
// Blocking: it asks the file system.
[[nodiscard]] std::filesystem::path choose_output_path(const std::filesystem::path& requested,
                                                       const PathInUse& in_use);

// A path as the record's text: UTF-8, each invalid byte replaced.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace vadm
