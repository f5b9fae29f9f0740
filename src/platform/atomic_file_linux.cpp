#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/unique_fd.hpp"

namespace vadm::platform {
namespace {

namespace fs = std::filesystem;

Error last_os_error() {
    return Error::from_errno(errno);
}

// Writes every byte, going on after short writes and interruptions.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes a rename in `folder` durable. File systems that cannot flush a folder say EINVAL;
// the rename itself has happened then, so that is no failure.
std::optional<Error> sync_folder(const fs::path& folder) {
    const fs::path which = folder.empty() ? fs::path(".") : folder;
    UniqueFd fd(::open(which.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return last_os_error();
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
        return last_os_error();
    }
    return std::nullopt;
}

// Writes, flushes and renames an open temporary file over the target.
std::optional<WriteFailure> finish_replacement(UniqueFd fd, const fs::path& target,
                                               const fs::path& temporary,
                                               std::string_view content) {
    if (!write_all(fd.get(), content)) {
        return WriteFailure{WriteStep::write, last_os_error()};
    }
    if (::fsync(fd.get()) != 0) {
        return WriteFailure{WriteStep::flush, last_os_error()};
    }
    if (fd.close() != 0) {
        return WriteFailure{WriteStep::flush, last_os_error()};
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return WriteFailure{WriteStep::replace, last_os_error()};
    }
    return std::nullopt;
}

// After the rename: the folder entry too must reach the disk.
std::optional<WriteFailure> sync_replacement(const fs::path& target) {
    if (auto error = sync_folder(target.parent_path())) {
        return WriteFailure{WriteStep::replace, std::move(*error)};
    }
    return std::nullopt;
}

// mkostemp's template: the six X become letters or digits.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// Whether `name` is `stem` followed by a suffix that mkostemp could have made of the template.
bool is_temporary_name(std::string_view name, std::string_view stem) {
    if (name.size() != stem.size() + kTemporarySuffix.size() || !name.starts_with(stem) ||
        name[stem.size()] != '.') {
        return false;
    }
    const std::string_view made = name.substr(stem.size() + 1);
    return std::all_of(made.begin(), made.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

std::optional<WriteFailure> replace_through_temporary(const fs::path& target,
                                                      const fs::path& temporary,
                                                      std::string_view content) {
    // The system reads a name only up to a U+0000: the file written would be another one.
    if (target.native().find('\0') != std::string::npos ||
        temporary.native().find('\0') != std::string::npos) {
        return WriteFailure{WriteStep::create_temporary, Error::from_errno(EINVAL)};
    }
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        return WriteFailure{WriteStep::create_temporary, last_os_error()};
    }
    // No flush of the folder here: this file is rewritten every MiB of a transfer, and a
    // rename lost with the machine leaves the previous complete version, which only means
    // fetching that MiB again.
    return finish_replacement(std::move(fd), target, temporary, content);
}

Result<void> write_private_file(const fs::path& target, std::string_view content) {
    // mkostemp creates the file owner-only under a name no other writer uses.
    std::string name = target.string() + std::string(kTemporarySuffix);
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return last_os_error();
    }
    const fs::path temporary(name);
    if (auto failure = finish_replacement(std::move(fd), target, temporary, content)) {
        ::unlink(temporary.c_str());
        return std::move(failure->cause);
    }
    if (auto failure = sync_replacement(target)) {
        return std::move(failure->cause);
    }
    return {};
}

void remove_private_temporaries(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string stem = target.filename().string();
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const fs::path& path = entry->path();
        if (is_temporary_name(path.filename().string(), stem) &&
            fs::symlink_status(path, error).type() == fs::file_type::regular) {
            fs::remove(path, error);
        }
        error.clear();
    }
}

Result<void> create_private_folders(const fs::path& folder) {
    if (folder.empty()) {
        return {};
    }
    // Ancestors first, from the outermost missing one inwards.
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (partial == partial.root_path() || part == "." || part == "..") {
            continue;
        }
        if (::mkdir(partial.c_str(), 0700) == 0) {
            continue;
        }
        const int error = errno;
        if (error != EEXIST) {
            return Error::from_errno(error);
        }
        struct stat info {};
        if (::stat(partial.c_str(), &info) != 0) {
            return last_os_error();
        }
        if (!S_ISDIR(info.st_mode)) {
            return Error::from_errno(ENOTDIR);
        }
    }
    return {};
}

}  // namespace vadm::platform
