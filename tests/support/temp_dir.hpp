#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vadm::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    // A fresh folder under `parent` instead.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& p) const {
        return path_ / p;
    }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

std::string read_file(const std::filesystem::path& path);

// The lines of a text, without their line feeds; a final line feed ends the last line.
std::vector<std::string> split_lines(const std::string& text);

// The permission bits of a file or folder (0600, 0700, ...); a failed stat fails the test.
unsigned mode_of(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace vadm::test
