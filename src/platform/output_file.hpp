#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"

namespace vadm::platform {

// Which file a handle or a path names (its device and inode), and its length.
struct FileInfo {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;

    [[nodiscard]] bool same_file(const FileInfo& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The file a path names now, following links; the error is the operating system's.
[[nodiscard]] Result<FileInfo> file_info(const std::string& path);

// A download's output file, written at explicit offsets so that several writers (one per
// segment, each with its own handle) never share a file position. Blocking calls: run them on
// the blocking pool. Errors are the operating system's, without context.
class OutputFile {
  public:
    // Creates the file, emptying one that exists.
    static Result<OutputFile> create_truncated(const std::string& path);
    // Creates the file; fails (EEXIST) when anything is there, a link included.
    static Result<OutputFile> create_new(const std::string& path);
    // Opens the file for writing, creating it when it is missing and keeping its content when
    // it is there; `created()` tells which.
    static Result<OutputFile> open_or_create(const std::string& path);
    // Opens an existing file for writing, without creating or emptying it.
    static Result<OutputFile> open_existing(const std::string& path);

    [[nodiscard]] bool created() const { return created_; }
    // The file written through this handle, wherever its path now leads.
    [[nodiscard]] Result<FileInfo> info() const;

    // Cuts or extends the file to `length` bytes.
    Result<void> set_length(std::uint64_t length) const;
    // Writes all of `data` at `offset`.
    Result<void> write_at(std::uint64_t offset, std::string_view data) const;
    // Hands what was written to the storage and reports a write error the system kept back.
    Result<void> flush() const;
    // Has the system start writing `length` bytes from `offset` to storage, without waiting
    // for them; a later flush then has that much less to wait for. Advisory: a failure to
    // start is left to the flush to report.
    void start_writeback(std::uint64_t offset, std::uint64_t length) const;

  private:
    OutputFile(UniqueFd fd, bool created) : fd_(std::move(fd)), created_(created) {}

    UniqueFd fd_;
    bool created_ = false;
};

}  // namespace vadm::platform
