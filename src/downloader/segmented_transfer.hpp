#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "downloader/transfer_request.hpp"
#include "resume/resume_metadata.hpp"
#include "runtime/task.hpp"

namespace vadm {

// How many connections a file of `file_size` bytes gets: the requested count, capped by the
// size (1 below 5 MiB, 4 below 50 MiB, 8 below 500 MiB) and by `max_connections`; at least 1.
[[nodiscard]] std::uint64_t effective_connections(std::uint64_t file_size, std::uint64_t requested,
                                                  std::uint64_t max_connections);

// Contiguous segments of `chunk_size_bytes` (at least 1 MiB) covering the file, the last one
// possibly shorter; a file that would need more than kMaxPlanSegments of them gets longer
// segments, in whole MiB. "Failed to create download chunks" for an empty file.
[[nodiscard]] Result<std::vector<ResumeSegment>> plan_segments(std::uint64_t file_size,
                                                               std::uint64_t chunk_size_bytes);

// The longest run of segments one request asks for, unless a single segment is longer: a
// connection that turns out slower than the others holds no more than this to the end.
inline constexpr std::uint64_t kMostRunBytes = 64 * 1'048'576;

// How many segments the next segment task fetches with one range, starting at
// segments[pending[next]]: `pending` holds the indexes of the unfinished segments in plan
// order, those before `next` already given to tasks in `given` runs. The first `connections`
// runs share the segments not yet given out evenly among the runs still to come of them, so
// that with connections of one speed each asks once and all end together, as separate ranges
// of equal length would; any run after those takes its share among all the connections
// (rounded up), so that the last runs are short and the connections that finish first share
// them out. A run holds at most kMostRunBytes, and ends before a segment that
// does not follow its predecessor in the plan or already holds recorded bytes. 0 when
// nothing is left.
[[nodiscard]] std::size_t run_length(const std::vector<ResumeSegment>& segments,
                                     const std::vector<std::size_t>& pending, std::size_t next,
                                     std::uint64_t connections, std::size_t given);

// Fetches a file of known size from a server with byte ranges over several connections,
// keeping resume metadata beside the output file so that an interrupted download continues
// where it stopped. The output is opened unchanged (a new download's created exclusively),
// the metadata loaded and checked, and only once the plan stands (saved, when it is new) does
// the file get its full length; one task per unfinished segment runs, at most the effective
// connection count at once. The first failed task (in start order) decides the result; the
// others are then stopped and waited for, so that no task writes after the transfer has
// ended. It succeeds only when the output path still names the file written, at its full
// size; the metadata file is then deleted. An empty file has a plan without segments.
//
// Matching metadata beside an output file that had to be created afresh, or one whose length
// is not the file size, describes bytes that are not there; it is replaced by a fresh plan. A
// first plan that cannot be saved removes the output this run created.
//
// Where the probe saw a validator (request.validator), every segment reply must carry it: the
// first reply of another version stops every segment task at once, and the transfer ends with
// kFileChangedText (file_change.hpp), leaving the metadata of the old version behind.
//
// Await it directly: `request` must outlive the wait.
rt::Task<Result<void>> download_segmented(const TransferRequest& request, std::uint64_t file_size);

}  // namespace vadm
