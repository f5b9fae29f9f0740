/*
 * Saves one download's shared resume metadata to its file, one save at a time, and marks segments
 * complete. Close takes the same lock as save, so it waits for a save under way and makes every
 * later save succeed without writing.
 */
#include "downloader/resume_file.hpp"

#include <utility>

namespace vadm {

ResumeFile::ResumeFile(std::string metadata_path, SharedResumeMetadata metadata)
    : path_(std::move(metadata_path)), metadata_(std::move(metadata)) {}

rt::Task<Result<void>> ResumeFile::save() {
    auto turn = co_await saves_.lock();
    if (turn->closed) {
        co_return Result<void>{};
    }
    // The metadata is copied under its lock and written after the lock is released, so segment
    // tasks can record chunks while the write runs.
    ResumeMetadata copy;
    {
        auto guard = co_await metadata_->lock();
        copy = *guard;
    }
    auto write = save_resume_metadata(path_, std::move(copy));
    co_return co_await std::move(write);
}

rt::Task<void> ResumeFile::close() {
    auto turn = co_await saves_.lock();
    turn->closed = true;
}

rt::Task<Result<void>> mark_segment_complete(ResumeFile& file, std::uint64_t segment_id) {
    {
        auto guard = co_await file.metadata()->lock();
        ResumeSegment* segment = find_segment(*guard, segment_id);
        if (segment == nullptr) {
            co_return Error("Segment missing from metadata");
        }
        segment->downloaded = segment_length(*segment);
        segment->complete = true;
    }
    co_return co_await file.save();
}

}  // namespace vadm
