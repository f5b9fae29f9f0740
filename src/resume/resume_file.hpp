#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "platform/output_file.hpp"
#include "resume/resume_metadata.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The resume-metadata file of one segmented download together with its shared in-memory
// metadata. All saves of the file go through here, so that they never overlap and each one
// takes its copy only once it is its turn: an older copy can never land over a newer one, and
// the temporary file is never written by two saves at once. (That no save writes the file
// once its download is aborted is the job's abort fence's to ensure.)
//
// Member tasks use the object itself: keep it alive (shared_ptr) until they have finished.
class ResumeFile {
  public:
    ResumeFile(std::string metadata_path, SharedResumeMetadata metadata);
    ResumeFile(const ResumeFile&) = delete;
    ResumeFile& operator=(const ResumeFile&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const SharedResumeMetadata& metadata() const { return metadata_; }

    // The output file whose bytes the metadata counts. Once set, every save syncs it after
    // taking its copy and before writing it, so the file never claims bytes that are not on
    // disk: each count in the copy was written before the copy was taken.
    void sync_before_saves(std::shared_ptr<const platform::OutputFile> output);

    // Waits for its turn, copies the metadata, syncs the output (when set; a failure is the file
    // system's error) and writes the copy (save_resume_metadata).
    [[nodiscard]] rt::Task<Result<void>> save();

  private:
    std::string path_;
    SharedResumeMetadata metadata_;
    std::shared_ptr<const platform::OutputFile> output_;
    rt::AsyncMutex<std::monostate> saves_;  // held for a whole save
};

using SharedResumeFile = std::shared_ptr<ResumeFile>;

// Finishes a segment in memory (the segment worker's step after its last byte; the file is
// saved with the download's next save): downloaded becomes its length and complete true.
// Gives the bytes that completing the segment added to its count (those not recorded
// before); "Segment missing from metadata" when no segment has that id.
[[nodiscard]] rt::Task<Result<std::uint64_t>> record_segment_complete(
    const SharedResumeMetadata& metadata, std::uint64_t segment_id);

}  // namespace vadm
