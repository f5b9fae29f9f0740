/*
 * Answers path questions through std::filesystem and reads files through POSIX descriptors.
 * InputFile::open wraps a descriptor, and the move operations hand it over, leaving -1 behind so
 * that only one owner closes it. read_text drains the descriptor in 64 KiB reads, then checks the
 * whole text as UTF-8. read_text_file chains the two and passes their errors on without context.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/utf8.hpp"
#include "platform/text_file.hpp"

namespace vadm::platform {

PathState path_state(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // The not_found check comes before the error check because status reports a missing path
    // through the error code as well; checking the error first would turn absent into unknown.
    if (status.type() == std::filesystem::file_type::not_found) {
        return PathState::absent;
    }
    if (error) {
        return PathState::unknown;
    }
    return PathState::present;
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Error::from_errno(errno);
    }
    return InputFile(fd);
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<std::string> InputFile::read_text() {
    std::string text;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0) {
            // A read cut short by a signal is retried instead of reported.
            if (errno == EINTR) {
                continue;
            }
            return Error::from_errno(errno);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!is_valid_utf8(text)) {
        return Error("The file is not valid UTF-8 text");
    }
    return text;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return std::move(file).error();
    }
    return file->read_text();
}

}  // namespace vadm::platform
