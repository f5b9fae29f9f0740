#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vadm::platform {

// What the file system says about a path before it is read.
enum class PathState { absent, present, unknown };

// `absent` only when the file system reports that nothing is there; `unknown` when the
// question itself failed (a folder without search permission), so that a caller never takes
// an unreadable file for a missing one.
[[nodiscard]] PathState path_state(const std::filesystem::path& path);

// A file opened for reading, closed when it goes out of scope.
class InputFile {
  public:
    [[nodiscard]] static Result<InputFile> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The rest of the file as text; an error when it cannot be read or is not valid UTF-8.
    [[nodiscard]] Result<std::string> read_text();

  private:
    explicit InputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Opens and reads a whole file as UTF-8 text; the error is the cause, without context.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace vadm::platform
