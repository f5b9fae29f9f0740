/*
 * Reads, checks, writes and updates the resume metadata of a segmented download. Loading runs on
 * the blocking pool: it opens and reads the file, then parses it as strict JSON through small
 * helpers that add each failing key's name as context. It then rejects metadata of another
 * download, metadata with too many segments, and metadata whose segments do not tile the file.
 * Saving builds the text by hand and replaces the file through a temporary, naming the failed step
 * in any error. The segment helpers change counts in memory only, for callers that hold the shared
 * lock.
 */
#include "resume/resume_metadata.hpp"

#include <filesystem>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/strict_json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/text_file.hpp"
#include "runtime/blocking.hpp"

namespace vadm {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A required key of an object, or the error that names it.
Result<const json*> required(const json& object, const char* key) {
    // The returned pointer refers into `object`, so it is valid only while that document lives.
    auto found = object.find(key);
    if (found == object.end()) {
        return Error(std::string("missing field \"") + key + "\"");
    }
    return &*found;
}

// Looks up the key and then converts it with `read`. A missing key keeps the plain "missing field"
// message, while a conversion failure is wrapped with "Invalid field" and the key, so either way
// the error names the key.
template <class T, class Read>
Result<T> required_as(const json& object, const char* key, Read read) {
    auto field = required(object, key);
    if (!field) {
        return std::move(field).error();
    }
    auto value = read(**field);
    if (!value) {
        return std::move(value).error().context(std::string("Invalid field \"") + key + "\"");
    }
    return std::move(value).value();
}

// Reads the five keys in file order and stops at the first one that is missing or mistyped; ranges
// are not checked here, but covers_file checks them when a file is loaded.
Result<ResumeSegment> parse_segment(const json& value) {
    if (!value.is_object()) {
        return Error(std::string("expected a segment object, found ") + json_type_words(value));
    }
    ResumeSegment segment;
    auto id = required_as<std::uint64_t>(value, "id", json_unsigned);
    if (!id) {
        return std::move(id).error();
    }
    auto start = required_as<std::uint64_t>(value, "start", json_unsigned);
    if (!start) {
        return std::move(start).error();
    }
    auto end = required_as<std::uint64_t>(value, "end", json_unsigned);
    if (!end) {
        return std::move(end).error();
    }
    auto downloaded = required_as<std::uint64_t>(value, "downloaded", json_unsigned);
    if (!downloaded) {
        return std::move(downloaded).error();
    }
    auto complete = required_as<bool>(value, "complete", json_bool);
    if (!complete) {
        return std::move(complete).error();
    }
    segment.id = *id;
    segment.start = *start;
    segment.end = *end;
    segment.downloaded = *downloaded;
    segment.complete = *complete;
    return segment;
}

Result<std::vector<ResumeSegment>> parse_segments(const json& value) {
    if (!value.is_array()) {
        return Error(std::string("expected an array, found ") + json_type_words(value));
    }
    std::vector<ResumeSegment> segments;
    // The vector is sized once from the array's length, so the push_backs below do not reallocate.
    segments.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto segment = parse_segment(value[i]);
        if (!segment) {
            // The index in the context tells which element failed, as in "Invalid segment 3".
            return std::move(segment).error().context("Invalid segment " + std::to_string(i));
        }
        segments.push_back(*segment);
    }
    return segments;
}

Result<FileValidator> parse_validator(const json& value) {
    if (!value.is_object()) {
        return Error(std::string("expected an object, found ") + json_type_words(value));
    }
    auto header = required_as<std::string>(value, "header", json_string);
    if (!header) {
        return std::move(header).error();
    }
    FileValidator validator;
    // The header text must match exactly, case included; these are the same strings that
    // serialization writes.
    if (*header == validator_header(FileValidator::Kind::ETag)) {
        validator.kind = FileValidator::Kind::ETag;
    } else if (*header == validator_header(FileValidator::Kind::LastModified)) {
        validator.kind = FileValidator::Kind::LastModified;
    } else {
        return Error("expected the header \"ETag\" or \"Last-Modified\"");
    }
    auto text = required_as<std::string>(value, "value", json_string);
    if (!text) {
        return std::move(text).error();
    }
    validator.value = std::move(text).value();
    return validator;
}

// The key after the five is optional: files without it name no version.
Result<std::optional<FileValidator>> optional_validator(const json& document) {
    // An absent key gives an empty optional, but a key that is present with the wrong shape, null
    // included, is an error rather than no validator.
    if (!document.contains("validator")) {
        return std::optional<FileValidator>();
    }
    auto validator = required_as<FileValidator>(document, "validator", parse_validator);
    if (!validator) {
        return std::move(validator).error();
    }
    return std::optional<FileValidator>(std::move(validator).value());
}

// Whether the segments split the file as a plan does: ids 0, 1, 2 ... in order, each segment
// starting one byte after the one before, the first at byte 0 and the last ending at the
// file's last byte. Progress counts are not looked at: one above its segment's length stands
// for a complete segment.
bool covers_file(const ResumeMetadata& metadata) {
    // next holds the offset at which the following segment must start. Example: with file_size 10,
    // segments {0,0,4},{1,5,9} pass; {0,0,4},{1,6,9} fail the start check; {0,0,4} alone leaves
    // next at 5 rather than 10.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < metadata.segments.size(); ++i) {
        const ResumeSegment& segment = metadata.segments[i];
        // end < start rejects an inverted segment, and end >= file_size keeps each end inside the
        // file, which also keeps end + 1 from wrapping.
        if (segment.id != i || segment.start != next || segment.end < segment.start ||
            segment.end >= metadata.file_size) {
            return false;
        }
        next = segment.end + 1;
    }
    // An empty segment list passes only when file_size is 0.
    return next == metadata.file_size;
}

Result<std::optional<ResumeMetadata>> load_now(const std::string& metadata_path,
                                               const std::string& url,
                                               const std::string& output_path,
                                               std::uint64_t file_size,
                                               const std::optional<FileValidator>& validator) {
    const std::filesystem::path path(metadata_path);
    // Only a definite "nothing there" means a fresh plan; an unanswerable question goes on to
    // the open, which then reports why.
    if (platform::path_state(path) == platform::PathState::absent) {
        return std::optional<ResumeMetadata>();
    }
    // Each error from the open, the read and the parse gets its step and the path as context, so
    // the message tells which of the three failed.
    auto file = platform::InputFile::open(path);
    if (!file) {
        return std::move(file).error().context("Failed to open metadata file: " + metadata_path);
    }
    auto text = file->read_text();
    if (!text) {
        return std::move(text).error().context("Failed to read metadata file: " + metadata_path);
    }
    auto metadata = parse_resume_metadata(*text);
    if (!metadata) {
        return std::move(metadata).error().context("Failed to parse metadata file: " +
                                                   metadata_path);
    }
    // A different url, output path or size, or a stored validator that the probe does not match,
    // marks the file as another download's; this is a fresh start, not an error.
    if (metadata->url != url || metadata->output_file != output_path ||
        metadata->file_size != file_size ||
        !stored_validator_matches(metadata->validator, validator)) {
        std::cout << "Existing metadata does not match this download. Starting fresh.\n"
                  << std::flush;
        return std::optional<ResumeMetadata>();
    }
    // A plan the planner never makes (the format bounds no count, so a file edited by hand or
    // written elsewhere may hold more) would cost memory and a large save after every MiB; its
    // progress is refetched.
    if (metadata->segments.size() > kMaxPlanSegments) {
        std::cout << "Existing metadata has too many segments. Starting fresh.\n" << std::flush;
        return std::optional<ResumeMetadata>();
    }
    // Segments past the end would be written there, and bytes that no segment covers would
    // never be fetched: such a file (edited by hand, or put there by any sender) is no plan of
    // this download.
    if (!covers_file(*metadata)) {
        std::cout << "Existing metadata does not match this download. Starting fresh.\n"
                  << std::flush;
        return std::optional<ResumeMetadata>();
    }
    return std::optional<ResumeMetadata>(std::move(metadata).value());
}

}  // namespace

// Example: start 10 and end 19 give a span of 9 and a length of 10. Start 0 and end at the largest
// value give a span that is itself the largest value, returned as it is because span + 1 would
// wrap to 0.
std::uint64_t segment_length(const ResumeSegment& segment) {
    if (segment.end < segment.start) {
        return 0;
    }
    const std::uint64_t span = segment.end - segment.start;
    return span == std::numeric_limits<std::uint64_t>::max() ? span : span + 1;
}

bool segment_is_complete(const ResumeSegment& segment) {
    // Either condition suffices, so a loaded segment whose count reached its length is done even
    // when complete was stored as false.
    return segment.complete || segment.downloaded >= segment_length(segment);
}

// A linear scan that does not assume ids equal positions, though covers_file requires that of
// loaded plans.
ResumeSegment* find_segment(ResumeMetadata& metadata, std::uint64_t id) {
    for (auto& segment : metadata.segments) {
        if (segment.id == id) {
            return &segment;
        }
    }
    return nullptr;
}

const ResumeSegment* find_segment(const ResumeMetadata& metadata, std::uint64_t id) {
    // The const overload reuses the mutable search and hands the result back as a const pointer.
    return find_segment(const_cast<ResumeMetadata&>(metadata), id);
}

std::string metadata_path_for(std::string_view output_path) {
    std::string path(output_path);
    path += kMetadataSuffix;
    return path;
}

bool resume_metadata_exists(std::string_view output_path) {
    std::error_code error;
    // The error_code form does not throw; a failed query yields false here whether exists returned
    // false or the error was set.
    const bool exists = std::filesystem::exists(metadata_path_for(output_path), error);
    return exists && !error;
}

// The text is written straight, without building a document first: a save costs one pass
// over the segments, however many there are. Only the two texts go through the JSON library,
// for its escaping and its check of their UTF-8.
Result<std::string> serialize_resume_metadata(const ResumeMetadata& metadata) {
    // The three strings are encoded first, inside try, so an encoding failure returns before any
    // text is built.
    std::string url;
    std::string output_file;
    std::string validator_value;
    try {
        // dump gives the string quoted and escaped, and the library throws on text that is not
        // valid UTF-8, which is caught below and returned as an error.
        url = ordered_json(metadata.url).dump();
        output_file = ordered_json(metadata.output_file).dump();
        if (metadata.validator) {
            validator_value = ordered_json(metadata.validator->value).dump();
        }
    } catch (const nlohmann::json::exception& e) {
        return Error(e.what()).context("Failed to serialize resume metadata");
    }
    std::string text;
    // The reserve is an estimate of about 160 bytes for the fixed keys plus 150 a segment; a
    // longer text only reallocates.
    text.reserve(160 + url.size() + output_file.size() + metadata.segments.size() * 150);
    const auto number = [&text](std::uint64_t value) { text += std::to_string(value); };
    text += "{\n  \"url\": ";
    text += url;
    text += ",\n  \"output_file\": ";
    text += output_file;
    text += ",\n  \"file_size\": ";
    number(metadata.file_size);
    text += ",\n  \"chunk_size_bytes\": ";
    number(metadata.chunk_size_bytes);
    text += ",\n  \"segments\": ";
    if (metadata.segments.empty()) {
        text += "[]";
    } else {
        text += "[";
        bool first = true;
        for (const auto& segment : metadata.segments) {
            // Every segment but the first is preceded by a comma, which keeps the array valid
            // JSON.
            text += first ? "\n    {\n      \"id\": " : ",\n    {\n      \"id\": ";
            first = false;
            number(segment.id);
            text += ",\n      \"start\": ";
            number(segment.start);
            text += ",\n      \"end\": ";
            number(segment.end);
            text += ",\n      \"downloaded\": ";
            number(segment.downloaded);
            text += ",\n      \"complete\": ";
            text += segment.complete ? "true" : "false";
            text += "\n    }";
        }
        text += "\n  ]";
    }
    if (metadata.validator) {
        // The header name comes from validator_header and needs no escaping, so it is placed
        // between literal quotes; the value was quoted and escaped above.
        text += ",\n  \"validator\": {\n    \"header\": \"";
        text += validator_header(metadata.validator->kind);
        text += "\",\n    \"value\": ";
        text += validator_value;
        text += "\n  }";
    }
    text += "\n}";
    return text;
}

Result<ResumeMetadata> parse_resume_metadata(std::string_view text) {
    auto parsed = parse_json_strictly(text);
    if (!parsed) {
        return std::move(parsed).error();
    }
    // Each required key is read in turn and the first failure returns at once, so a file with
    // several faults reports only the first of them.
    const json& document = *parsed;
    if (!document.is_object()) {
        return Error(std::string("expected an object, found ") + json_type_words(document));
    }
    auto url = required_as<std::string>(document, "url", json_string);
    if (!url) {
        return std::move(url).error();
    }
    auto output_file = required_as<std::string>(document, "output_file", json_string);
    if (!output_file) {
        return std::move(output_file).error();
    }
    auto file_size = required_as<std::uint64_t>(document, "file_size", json_unsigned);
    if (!file_size) {
        return std::move(file_size).error();
    }
    auto chunk_size = required_as<std::uint64_t>(document, "chunk_size_bytes", json_unsigned);
    if (!chunk_size) {
        return std::move(chunk_size).error();
    }
    auto segments = required_as<std::vector<ResumeSegment>>(document, "segments", parse_segments);
    if (!segments) {
        return std::move(segments).error();
    }
    auto validator = optional_validator(document);
    if (!validator) {
        return std::move(validator).error();
    }
    ResumeMetadata metadata;
    metadata.url = std::move(url).value();
    metadata.output_file = std::move(output_file).value();
    metadata.file_size = *file_size;
    metadata.chunk_size_bytes = *chunk_size;
    metadata.segments = std::move(segments).value();
    metadata.validator = std::move(validator).value();
    return metadata;
}

rt::Task<Result<std::optional<ResumeMetadata>>> load_resume_metadata(
    std::string metadata_path, std::string url, std::string output_path, std::uint64_t file_size,
    std::optional<FileValidator> validator) {
    // The arguments are moved into the lambda, so the blocking job owns its own copies and does
    // not refer to the caller's frame.
    return rt::run_blocking([metadata_path = std::move(metadata_path), url = std::move(url),
                             output_path = std::move(output_path), file_size,
                             validator = std::move(validator)] {
        return load_now(metadata_path, url, output_path, file_size, validator);
    });
}

Result<void> write_resume_metadata_file(const std::string& metadata_path,
                                        const ResumeMetadata& metadata) {
    // Serializing happens before any file is touched, so an encoding failure leaves the existing
    // metadata file as it was.
    auto text = serialize_resume_metadata(metadata);
    if (!text) {
        return std::move(text).error();
    }
    // The temporary is the metadata path with the suffix appended, so it sits in the same
    // directory as the file it replaces.
    const std::string temporary = metadata_path + std::string(kTemporarySuffix);
    auto failure = platform::replace_through_temporary(metadata_path, temporary, *text);
    if (!failure) {
        return {};
    }
    // Each failing step gets its own context. The first three steps name the temporary file, since
    // that is what failed, and a failed replace names the metadata path.
    switch (failure->step) {
        case platform::WriteStep::create_temporary:
            return std::move(failure->cause)
                .context("Failed to create temporary metadata file: " + temporary);
        case platform::WriteStep::write:
            return std::move(failure->cause).context("Failed to write metadata file: " + temporary);
        case platform::WriteStep::flush:
            return std::move(failure->cause).context("Failed to flush metadata file: " + temporary);
        case platform::WriteStep::replace:
            // replace breaks out to the final return, which also serves any step value that is not
            // listed.
            break;
    }
    return std::move(failure->cause).context("Failed to replace metadata file: " + metadata_path);
}

rt::Task<Result<void>> save_resume_metadata(std::string metadata_path, ResumeMetadata metadata) {
    return rt::run_blocking(
        [metadata_path = std::move(metadata_path), metadata = std::move(metadata)] {
            return write_resume_metadata_file(metadata_path, metadata);
        });
}

Result<void> record_segment_progress(ResumeMetadata& metadata, std::uint64_t segment_id,
                                     std::uint64_t bytes) {
    ResumeSegment* segment = find_segment(metadata, segment_id);
    if (segment == nullptr) {
        return Error("Segment missing from metadata");
    }
    const std::uint64_t length = segment_length(*segment);
    // The sum saturates at the largest value instead of wrapping. Example: downloaded 90, bytes 20
    // and length 100 give a sum of 110, so the count is kept at 100 and the segment is marked
    // complete.
    const std::uint64_t sum =
        segment->downloaded > std::numeric_limits<std::uint64_t>::max() - bytes
            ? std::numeric_limits<std::uint64_t>::max()
            : segment->downloaded + bytes;
    segment->downloaded = std::min(sum, length);
    // complete is only set here and never cleared, so a segment that was once complete stays
    // complete.
    if (sum >= length) {
        segment->complete = true;
    }
    return {};
}

}  // namespace vadm
