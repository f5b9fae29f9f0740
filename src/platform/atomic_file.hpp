#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "common/result.hpp"

namespace vadm::platform {

// The step of a replacement through a temporary file that failed.
enum class WriteStep { create_temporary, write, flush, replace };

struct WriteFailure {
    WriteStep step;
    Error cause;  // the operating system's error
};

// Writes `content` to `temporary` (created, or truncated when it exists), flushes it to the
// disk and renames it over `target`, so that `target` always holds either its previous
// complete content or the new one, whenever the process or the machine stops. The folder is
// not flushed: after a machine stop the previous version may be the one found.
// The temporary file is left behind when a step fails. A new temporary file gets the usual
// permissions (0666 less the umask).
[[nodiscard]] std::optional<WriteFailure> replace_through_temporary(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    std::string_view content);

// The same for a file that only its owner may read: the content goes to a fresh temporary
// file beside `target`, created owner-only (0600) under a unique name so that two processes
// never write one temporary file, and removed again when a step fails. The result is an
// owner-only `target`. The error is the operating system's, without context.
[[nodiscard]] Result<void> write_private_file(const std::filesystem::path& target,
                                              std::string_view content);

// Removes the temporary files that write_private_file leaves beside `target` when the process
// is killed during a write: regular files named as `target` followed by a dot and six letters
// or digits. Whatever cannot be looked at or removed stays.
void remove_private_temporaries(const std::filesystem::path& target);

// Creates `folder` with every missing ancestor, each one owner-only (0700). Folders that
// exist already are left as they are. The error is the operating system's, without context.
[[nodiscard]] Result<void> create_private_folders(const std::filesystem::path& folder);

}  // namespace vadm::platform
