#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "resume/file_validator.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace vadm {

// One segment of a segmented download's plan, fields in file order.
struct ResumeSegment {
    std::uint64_t id = 0;          // position in the plan, from 0
    std::uint64_t start = 0;       // offset of the first byte
    std::uint64_t end = 0;         // offset of the last byte, inclusive
    std::uint64_t downloaded = 0;  // bytes written, counted from start
    bool complete = false;

    friend bool operator==(const ResumeSegment&, const ResumeSegment&) = default;
};

// How a segmented download was split and how far each segment got, kept beside the output
// file so that an interrupted download continues where it stopped.
struct ResumeMetadata {
    ResumeMetadata() = default;
    // In field order; a plan of a server that named no version has no validator.
    ResumeMetadata(std::string source_url, std::string output_path, std::uint64_t total_size,
                   std::uint64_t chunk_size, std::vector<ResumeSegment> plan,
                   std::optional<FileValidator> file_validator = std::nullopt)
        : url(std::move(source_url)),
          output_file(std::move(output_path)),
          file_size(total_size),
          chunk_size_bytes(chunk_size),
          segments(std::move(plan)),
          validator(std::move(file_validator)) {}

    std::string url;
    std::string output_file;
    std::uint64_t file_size = 0;
    std::uint64_t chunk_size_bytes = 0;  // recorded only; never compared or reused
    std::vector<ResumeSegment> segments;
    // The version of the server's file whose bytes the segments count; none when the server
    // named no version.
    std::optional<FileValidator> validator;

    friend bool operator==(const ResumeMetadata&, const ResumeMetadata&) = default;
};

// The most segments a plan has, made or loaded. A server's claimed size is untrusted: without
// a bound, a claim of 10 TiB would make millions of segments, hundreds of MB of metadata text
// for every save and GBs of memory. 4,096 leaves every file up to 16 GiB in segments of the
// default 4 MiB chunk (4 GiB at the smallest, 1 MiB), keeps the metadata text near half a
// MB (about 140 bytes a segment) so that the saves after every MiB stay cheap, and still
// gives a huge file a hundred times more segments than a download has connections.
inline constexpr std::size_t kMaxPlanSegments = 4096;

// The in-memory metadata of one download, shared by its transfer and its segment tasks. The
// lock is held only for an in-memory change or a copy, never while a file is written.
using SharedResumeMetadata = std::shared_ptr<rt::AsyncMutex<ResumeMetadata>>;

// end - start + 1; 0 for a segment whose end lies before its start, and the largest value
// instead of a wrap-around for the whole 64-bit range.
[[nodiscard]] std::uint64_t segment_length(const ResumeSegment& segment);

// Marked complete, or every byte of it downloaded.
[[nodiscard]] bool segment_is_complete(const ResumeSegment& segment);

// The first segment with that id, or nullptr.
[[nodiscard]] ResumeSegment* find_segment(ResumeMetadata& metadata, std::uint64_t id);
[[nodiscard]] const ResumeSegment* find_segment(const ResumeMetadata& metadata, std::uint64_t id);

// The names of a download's companion files: the metadata path is the output path with the
// first appended, and a save writes through the metadata path with the second appended.
inline constexpr std::string_view kMetadataSuffix = ".vdm.json";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

// The output path's text with ".vdm.json" appended.
[[nodiscard]] std::string metadata_path_for(std::string_view output_path);

// Whether the file system reports an entry at the output path's metadata path; an entry that
// cannot be queried counts as absent. The content is not read.
[[nodiscard]] bool resume_metadata_exists(std::string_view output_path);

// The file's text: the five keys in field order, then "validator" when there is one (an object
// of "header", "ETag" or "Last-Modified", and "value"); two-space pretty layout, no final
// newline. Fails on text that is not valid UTF-8.
[[nodiscard]] Result<std::string> serialize_resume_metadata(const ResumeMetadata& metadata);

// Reads the file's text: every key of the five required, "validator" optional, a key given
// twice refused, other keys ignored.
[[nodiscard]] Result<ResumeMetadata> parse_resume_metadata(std::string_view text);

// The metadata of a download about to start its segmented transfer: the file's content when
// its url, output_file and file_size equal the given ones and its validator matches the
// probe's (stored_validator_matches); nothing when there is no file, or when it belongs to
// another download or its segments do not split the file as a plan does (ids 0, 1, 2 ... in
// order, contiguous from byte 0 to file_size - 1), after the line "Existing metadata does not
// match this download. Starting fresh." on standard output, or when it holds more than
// kMaxPlanSegments segments (after "Existing metadata has too many segments. Starting
// fresh."). File work runs on the blocking pool.
[[nodiscard]] rt::Task<Result<std::optional<ResumeMetadata>>> load_resume_metadata(
    std::string metadata_path, std::string url, std::string output_path, std::uint64_t file_size,
    std::optional<FileValidator> validator = std::nullopt);

// Writes the given copy through metadata_path + ".tmp": create, write, flush, rename. The file
// is always either the previous complete version or the new one. This alone does not keep two
// saves of one path apart: segment tasks save through ResumeFile.
[[nodiscard]] rt::Task<Result<void>> save_resume_metadata(std::string metadata_path,
                                                          ResumeMetadata metadata);

// The blocking part of save_resume_metadata, for callers already on the blocking pool.
[[nodiscard]] Result<void> write_resume_metadata_file(const std::string& metadata_path,
                                                      const ResumeMetadata& metadata);

// Records one written body chunk of a segment in memory, for a caller that holds the
// metadata's lock (the segment worker, after every chunk): downloaded grows by `bytes` up to
// the segment's length, and reaching the length marks it complete. "Segment missing from
// metadata" when no segment has that id. Nothing is written to disk.
[[nodiscard]] Result<void> record_segment_progress(ResumeMetadata& metadata,
                                                   std::uint64_t segment_id, std::uint64_t bytes);

}  // namespace vadm
