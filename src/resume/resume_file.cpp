/*
 * Keeps saves of one metadata file in turn with an async mutex held for a whole save. Each save
 * waits for its turn, copies the shared metadata under that metadata's own lock, flushes the
 * output file on the blocking pool when one is set, and then writes the copy.
 * record_segment_complete changes the shared metadata in memory only.
 */
#include "resume/resume_file.hpp"

#include <algorithm>
#include <utility>

#include "runtime/blocking.hpp"

namespace vadm {

ResumeFile::ResumeFile(std::string metadata_path, SharedResumeMetadata metadata)
    : path_(std::move(metadata_path)), metadata_(std::move(metadata)) {}

void ResumeFile::sync_before_saves(std::shared_ptr<const platform::OutputFile> output) {
    output_ = std::move(output);
}

rt::Task<Result<void>> ResumeFile::save() {
    auto wait_turn = saves_.lock();
    auto turn = co_await std::move(wait_turn);
    // The metadata lock is released at the end of this block, before the flush or the write, so
    // the disk work never holds it.
    ResumeMetadata copy;
    {
        auto lock = metadata_->lock();
        auto guard = co_await std::move(lock);
        copy = *guard;
    }
    if (output_) {
        auto sync = rt::run_blocking([output = output_] { return output->flush(); });
        if (auto synced = co_await std::move(sync); !synced) {
            co_return synced;
        }
    }
    auto write = save_resume_metadata(path_, std::move(copy));
    co_return co_await std::move(write);
}

rt::Task<Result<std::uint64_t>> record_segment_complete(const SharedResumeMetadata& metadata,
                                                        std::uint64_t segment_id) {
    auto lock = metadata->lock();
    auto guard = co_await std::move(lock);
    ResumeSegment* segment = find_segment(*guard, segment_id);
    if (segment == nullptr) {
        co_return Error("Segment missing from metadata");
    }
    const std::uint64_t length = segment_length(*segment);
    // Example: a length of 100 with 60 already counted adds 40, and a count already at or above
    // 100 adds 0, since min keeps the subtraction from wrapping.
    const std::uint64_t added = length - std::min(segment->downloaded, length);
    segment->downloaded = length;
    segment->complete = true;
    co_return added;
}

}  // namespace vadm
