#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/output_file.hpp"

namespace vadm::platform {
namespace {

constexpr int kMode = 0666;  // less the umask, like any new file of the user

// The descriptor, or -1 with the error number in `error`.
UniqueFd open_fd(const std::string& path, int flags, int& error) {
    // The system reads the name only up to a U+0000, so it would open another file than the
    // one named; a download's path can hold one when it was stored so by hand.
    if (path.find('\0') != std::string::npos) {
        error = EINVAL;
        return UniqueFd(-1);
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, kMode);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return UniqueFd(fd);
}

FileInfo info_of(const struct stat& status) {
    return FileInfo{static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino),
                    static_cast<std::uint64_t>(status.st_size)};
}

Result<UniqueFd> open_fd(const std::string& path, int flags) {
    int error = 0;
    UniqueFd fd = open_fd(path, flags, error);
    if (!fd.valid()) {
        return Error::from_errno(error);
    }
    return fd;
}

}  // namespace

Result<OutputFile> OutputFile::create_truncated(const std::string& path) {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) {
        return std::move(fd).error();
    }
    return OutputFile(std::move(fd).value(), true);
}

Result<OutputFile> OutputFile::create_new(const std::string& path) {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL);
    if (!fd) {
        return std::move(fd).error();
    }
    return OutputFile(std::move(fd).value(), true);
}

Result<OutputFile> OutputFile::open_or_create(const std::string& path) {
    // A fresh file is told apart from one that was there by creating it exclusively first;
    // a file that appears between the two calls is simply opened.
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fresh = open_fd(path, O_WRONLY | O_CREAT | O_EXCL, error);
        if (fresh.valid()) {
            return OutputFile(std::move(fresh), true);
        }
        if (error != EEXIST) {
            return Error::from_errno(error);
        }
        UniqueFd existing = open_fd(path, O_WRONLY, error);
        if (existing.valid()) {
            return OutputFile(std::move(existing), false);
        }
        if (error != ENOENT) {
            return Error::from_errno(error);
        }
    }
    return Error::from_errno(ENOENT);
}

Result<OutputFile> OutputFile::open_existing(const std::string& path) {
    auto fd = open_fd(path, O_WRONLY);
    if (!fd) {
        return std::move(fd).error();
    }
    return OutputFile(std::move(fd).value(), false);
}

Result<FileInfo> OutputFile::info() const {
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0) {
        return Error::from_errno(errno);
    }
    return info_of(status);
}

Result<FileInfo> file_info(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return Error::from_errno(EINVAL);
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return Error::from_errno(errno);
    }
    return info_of(status);
}

Result<void> OutputFile::set_length(std::uint64_t length) const {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return Error::from_errno(EFBIG);
    }
    int result = 0;
    do {
        result = ::ftruncate(fd_.get(), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return Error::from_errno(errno);
    }
    return {};
}

Result<void> OutputFile::write_at(std::uint64_t offset, std::string_view data) const {
    while (!data.empty()) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return Error::from_errno(EFBIG);
        }
        const ssize_t written =
            ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::from_errno(errno);
        }
        if (written == 0) {
            return Error::from_errno(EIO);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

void OutputFile::start_writeback(std::uint64_t offset, std::uint64_t length) const {
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (length == 0 || offset > limit || length > limit - offset) {
        return;
    }
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

Result<void> OutputFile::flush() const {
    int result = 0;
    do {
        result = ::fdatasync(fd_.get());
    } while (result != 0 && errno == EINTR);
    // Files that cannot be synchronised (a pipe or a special file given as output) have
    // nothing held back to report.
    if (result != 0 && errno != EINVAL && errno != EROFS) {
        return Error::from_errno(errno);
    }
    return {};
}

}  // namespace vadm::platform
