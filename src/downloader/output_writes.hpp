#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "downloader/transfer_request.hpp"
#include "platform/output_file.hpp"
#include "runtime/task.hpp"

namespace vadm {

// An open output file, shared with the blocking work that writes it.
using OutputFilePtr = std::shared_ptr<const platform::OutputFile>;

// Opens the existing output file for writing, without creating or emptying it (on the
// blocking pool); the error is the file system's.
[[nodiscard]] rt::Task<Result<OutputFilePtr>> open_existing_output(const std::string& path);

// The transfers' writes to their output file. Each runs on the blocking pool and holds a pass
// of the job's fence for its whole duration; once the job is stopped it writes nothing and
// fails with stopped_error(). The chunk is taken from `chunk`; the arguments are references,
// so they must outlive the await (see the await rule in runtime/task.hpp).
[[nodiscard]] rt::Task<Result<void>> write_output_at(const TransferRequest& request,
                                                     const OutputFilePtr& file,
                                                     std::uint64_t offset, std::string& chunk);
// The same write made at once on the calling thread: a chunk of a few hundred KiB goes to the
// page cache without blocking for long, and a hand-off to the blocking pool and back would
// cost more than the copy.
[[nodiscard]] Result<void> write_output_now(const TransferRequest& request,
                                            const platform::OutputFile& file, std::uint64_t offset,
                                            std::string_view chunk);
[[nodiscard]] rt::Task<Result<void>> flush_output(const TransferRequest& request,
                                                  const OutputFilePtr& file);

// Checks, before a transfer reports success, that the output path still names the file that
// was written through `file` (another program may have deleted, moved or replaced it) and that
// it holds `expected_size` bytes (it may have been cut). The error is "Failed to verify output
// file: " + the path, over what differs.
[[nodiscard]] rt::Task<Result<void>> verify_output(const TransferRequest& request,
                                                   const OutputFilePtr& file,
                                                   std::uint64_t expected_size);

}  // namespace vadm
