#pragma once

#include <cstddef>
#include <filesystem>

namespace vadm::test {

// Watches the saves of "downloads.json" in a folder from the moment it is made. A save writes
// a temporary file of its own name beside the store and renames it over the store: the
// temporary files made count the saves tried, those renamed the saves that landed. (The
// events on the store's own name cannot be counted: the kernel merges identical events that
// wait unread.) The folder must exist.
class StoreWrites {
  public:
    explicit StoreWrites(const std::filesystem::path& folder);
    ~StoreWrites();
    StoreWrites(const StoreWrites&) = delete;
    StoreWrites& operator=(const StoreWrites&) = delete;

    [[nodiscard]] std::size_t tried();
    [[nodiscard]] std::size_t landed();

  private:
    void read_events();

    int fd_;
    std::size_t tried_ = 0;
    std::size_t landed_ = 0;
};

}  // namespace vadm::test
