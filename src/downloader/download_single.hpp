#pragma once

#include "common/result.hpp"
#include "downloader/probe.hpp"
#include "downloader/transfer_request.hpp"
#include "runtime/task.hpp"

namespace vadm {

// Fetches the file over one connection with a plain GET, straight into the output file
// (created afresh, emptying what was there; a new download's is created exclusively), one
// chunk at a time. Each wait for the next chunk is limited to `stall_timeout_secs`; the body
// as a whole has no time limit, so that a file that takes longer than the clients' total
// time-out can still arrive. No retry and no resume: a later run starts again at byte 0.
// It succeeds only when the output path still names the file written and that file holds the
// probe's size, or all that arrived when the size is unknown.
//
// Await it directly: the arguments must outlive the wait.
rt::Task<Result<void>> download_single(const TransferRequest& request, const ProbeResult& probe);

}  // namespace vadm
